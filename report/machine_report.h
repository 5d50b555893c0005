// The machine form of the diagnostic report and its upload to the report
// server: pipe-separated lines with fixed prefixes, Base64-encoded into a
// form of four fields, sent in one POST.
#pragma once

#include <cstdint>
#include <string>

namespace talvor {

class CEngine;

// The user details file in the engine's folder and its section.
constexpr char kUserDetailsFile[] = "userrpt.ini";
constexpr char kUserDetailsSection[] = "EXINFO";
// The room the URL history block may take in the upload.
constexpr uint32_t kUploadHistoryBlockSize = 32768;
// How long the whole exchange with the report server may take.
constexpr unsigned kUploadTimeoutSeconds = 30;

// The machine text: header, "FormVersion: 1.2", one line per item from its
// module, modules and drivers, other autoruns, installed software, the user
// details and, when they ask for it, the URL history block.
std::string ComposeMachineText(CEngine& engine);

// The report server's address: the build's setting, on Linux overridden by
// the environment variable TALVOR_REPORT_URL.
std::string ReportServerUrl();
// The address the upload goes to: an "http://" or "https://" address as
// given (scheme without case); an address without a scheme gets "https://",
// so the details never travel in the clear unless "http://" is written out.
// False with *error for any other scheme or an address without a host.
bool UploadAddress(const std::string& given, std::string* url, std::string* error);
// "number": the UTC date as YYYYMMDD and the tick count.
std::string UploadNumber();
// "key": lower-case hex MD5 of "0" + url + number, of which at most 200
// characters are hashed.
std::string UploadKey(const std::string& url, const std::string& number);
// report=<Base64 of the text>&key=...&number=...&u=0 (values as they are).
std::string ComposeUploadForm(const std::string& machineText, const std::string& url,
                              const std::string& number);

// Sends the form for the engine's items to `url` (null or empty: the
// setting). 1 when the server took it (a 2xx answer, read to its end), 0
// otherwise. `why` (when given) says what went wrong.
int PostMachineReport(CEngine& engine, const char* url, std::string* why = nullptr,
                      unsigned timeoutSeconds = kUploadTimeoutSeconds);
// The form PostMachineReport would send now: written into the buffer when
// it fits with its NUL; returns the size it needs (0 for a bad address).
uint32_t WritePostForm(CEngine& engine, const char* url, char* buffer, uint32_t size);

}  // namespace talvor
