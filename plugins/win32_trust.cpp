// Kovoverify.dll's signature check on Windows: WinVerifyTrust on the file's
// embedded signature and, when it has none, on the system catalog that lists
// the file's digest (CryptCATAdmin*). No revocation look-ups: a scan does not
// go on line.
#include <windows.h>
// The trust headers need windows.h first.
#include <mscat.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>
#include <vector>

#include "plugins/trust_logic.h"

namespace talvor::plugins {
namespace {

// The -1 makes the count include the terminator: "abc" measures 4 and the resize leaves 3. An
// empty result stands for a failed conversion as well as for an empty path, and FileSignature
// answers false on it.
std::wstring Wide(const std::string& ansi) {
  const int length = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &out[0], length);
  out.resize(static_cast<size_t>(length - 1));
  return out;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], length, nullptr, nullptr);
  out.resize(static_cast<size_t>(length - 1));
  return out;
}

// `parameter` depends on `type`: null for the display name, an OID string for an attribute. A
// missing attribute gives an empty string, and a name over 511 characters is cut.
std::wstring CertificateName(PCCERT_CONTEXT certificate, DWORD type, void* parameter) {
  wchar_t name[512] = {};
  CertGetNameStringW(certificate, type, 0, parameter, name, 512);
  return name;
}

// Only the kUnsigned group makes FileSignature go on to the catalogs, so moving a code between
// groups changes which files get that second check. Codes not listed, such as TRUST_E_BAD_DIGEST
// for altered content, count as invalid.
SignatureState StateOf(LONG status) {
  switch (static_cast<HRESULT>(status)) {
    case ERROR_SUCCESS: return SignatureState::kValid;
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN: return SignatureState::kUnsigned;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT: return SignatureState::kUntrustedRoot;
    default: return SignatureState::kInvalid;
  }
}

// Asks WinVerifyTrust with `data` filled for a file or a catalog member, and
// reads the signer from its state before closing it.
void Verify(WINTRUST_DATA* data, SignatureVerdict* verdict) {
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  data->cbStruct = sizeof *data;
  data->dwUIChoice = WTD_UI_NONE;
  data->fdwRevocationChecks = WTD_REVOKE_NONE;
  data->dwStateAction = WTD_STATEACTION_VERIFY;
  // Whatever the chain needs is taken from the local cache and not fetched from the network.
  data->dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, data);
  verdict->state = StateOf(status);
  // The status is written in signed decimal: 0x800B0100 appears as -2146762496.
  if (verdict->state != SignatureState::kValid) verdict->reason = "WinVerifyTrust: " + std::to_string(status);
  // The provider data belongs to the state handle and is gone after the close call, so everything
  // needed is copied out here, for failed checks too.
  if (CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data->hWVTStateData)) {
    // Index 0 is the first signer, and certificate 0 of its chain is the signer's own, not an
    // issuer's.
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (cert && cert->pCert) {
      verdict->signer = Utf8(CertificateName(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, nullptr));
      char organisation[] = szOID_ORGANIZATION_NAME;
      verdict->organisation = Utf8(CertificateName(cert->pCert, CERT_NAME_ATTR_TYPE, organisation));
      BYTE hash[20];
      DWORD size = sizeof hash;
      if (CertGetCertificateContextProperty(cert->pCert, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
        static const char digits[] = "0123456789abcdef";
        // High half first: 0xA7 becomes "a7". The 20 bytes give 40 digits, the length the maker
        // list requires of its entries.
        for (DWORD i = 0; i < size; ++i) verdict->thumbprint += std::string{digits[hash[i] >> 4], digits[hash[i] & 15]};
      }
    }
    // Without a counter-signature this time does not come from a time stamp, so it is not reported
    // as the signing time.
    if (signer && signer->psSigner && signer->sftVerifyAsOf.dwHighDateTime && signer->csCounterSigners) {
      ULARGE_INTEGER time;
      time.LowPart = signer->sftVerifyAsOf.dwLowDateTime;
      time.HighPart = signer->sftVerifyAsOf.dwHighDateTime;
      verdict->timestamped = true;
      // FILETIME counts 100 ns steps from 1601. The division gives seconds and the subtraction
      // moves the start to 1970, so 116444736000000000 becomes 0.
      verdict->signingTime = static_cast<int64_t>(time.QuadPart / 10000000ull) - 11644473600ll;
    }
  }
  // Needed after a failed check as well, and with the same `data`, because the state handle in it
  // is what gets released.
  data->dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, data);
}

// The verdict of the catalog that lists the file's digest; false when no
// catalog lists it.
bool VerifyByCatalog(const std::wstring& path, SignatureVerdict* verdict) {
  HCATADMIN admin = nullptr;
  GUID driverAction = DRIVER_ACTION_VERIFY;
  if (!CryptCATAdminAcquireContext(&admin, &driverAction, 0)) return false;
  bool found = false;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD size = 0;
    // Without a buffer this call only sets `size`.
    CryptCATAdminCalcHashFromFileHandle(file, &size, nullptr, 0);
    std::vector<BYTE> hash(size);
    if (size && CryptCATAdminCalcHashFromFileHandle(file, &size, hash.data(), 0)) {
      HCATINFO info = CryptCATAdminEnumCatalogFromHash(admin, hash.data(), size, 0, nullptr);
      CATALOG_INFO catalog = {};
      catalog.cbStruct = sizeof catalog;
      if (info && CryptCATCatalogInfoFromContext(info, &catalog, 0)) {
        static const wchar_t digits[] = L"0123456789ABCDEF";
        std::wstring tag;
        // The tag names the member inside the catalog: its hash in upper-case hex, with 0x3F as
        // "3F".
        for (BYTE b : hash) tag += std::wstring{digits[b >> 4], digits[b & 15]};
        WINTRUST_CATALOG_INFO member = {};
        member.cbStruct = sizeof member;
        member.pcwszCatalogFilePath = catalog.wszCatalogFile;
        member.pcwszMemberFilePath = path.c_str();
        member.pcwszMemberTag = tag.c_str();
        member.hMemberFile = file;
        member.pbCalculatedFileHash = hash.data();
        member.cbCalculatedFileHash = size;
        WINTRUST_DATA data = {};
        data.dwUnionChoice = WTD_CHOICE_CATALOG;
        data.pCatalog = &member;
        // `member` only points to the path, tag, hash and catalog name, so all of them must stay
        // alive until Verify has closed its state.
        Verify(&data, verdict);
        // True means that a catalog lists the file, whatever the verdict on that catalog is.
        found = true;
      }
      if (info) CryptCATAdminReleaseCatalogContext(admin, info, 0);
    }
    CloseHandle(file);
  }
  CryptCATAdminReleaseContext(admin, 0);
  return found;
}

}  // namespace

bool FileSignature(IHelperFiles& files, const std::string& path, SignatureVerdict* verdict) {
  *verdict = SignatureVerdict();
  if (!files.FileExists(path)) return false;
  const std::wstring wide = Wide(path);
  if (wide.empty()) return false;
  WINTRUST_FILE_INFO fileInfo = {};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = wide.c_str();
  WINTRUST_DATA data = {};
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  Verify(&data, verdict);
  // An embedded signature that is present but bad is final; a catalog cannot overrule it. When no
  // catalog lists the file, the first verdict stays, with its reason.
  if (verdict->state == SignatureState::kUnsigned) {
    SignatureVerdict byCatalog;
    if (VerifyByCatalog(wide, &byCatalog)) *verdict = byCatalog;
  }
  return true;
}

}  // namespace talvor::plugins
