// The entry point of talvor-signatures.so: the signature check of the machine
// backend, handed to libtalvor.so when it loads the module.
#include "plugins/signature_module.h"

#include "plugins/trust_logic.h"

namespace {

const talvor::plugins::SignatureModule kModule = {
    talvor::plugins::kSignatureModuleVersion,
    sizeof(talvor::plugins::SignatureVerdict),
    sizeof(talvor::plugins::IHelperFiles),
    &talvor::plugins::CheckStampedFile,
    &talvor::plugins::ForgetFileVerdicts,
    &talvor::plugins::ForgetTrustState,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const talvor::plugins::SignatureModule* TalvorSignatureModule() {
  return &kModule;
}
