// The parts of a signature verdict that every build shares, whichever
// verifier (OpenSSL or WinVerifyTrust) reached it.
#include "plugins/authenticode.h"

namespace talvor::plugins {

const char* SignatureStateName(SignatureState state) {
  switch (state) {
    case SignatureState::kValid: return "valid";
    case SignatureState::kInvalid: return "invalid";
    case SignatureState::kUntrustedRoot: return "untrusted root";
    case SignatureState::kUnsigned: break;
  }
  return "unsigned";
}

std::string SignerDisplayName(const SignatureVerdict& verdict) {
  return verdict.organisation.empty() ? verdict.signer : verdict.organisation;
}

}  // namespace talvor::plugins
