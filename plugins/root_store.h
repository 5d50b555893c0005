// The root certificates a signature may chain to: the machine's own
// certificate store (the ROOT and AuthRoot stores below HKEY_LOCAL_MACHINE,
// each certificate a "Blob" value as Windows keeps it) and the PEM file
// "trusted-roots.pem" in the engine's folder.
#pragma once

#include <string>

#include "plugins/authenticode.h"
#include "plugins/helper_files.h"

namespace talvor::plugins {

inline constexpr char kTrustedRootsFileName[] = "trusted-roots.pem";
inline constexpr char kRootStoreKey[] = "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates";
inline constexpr char kAuthRootStoreKey[] = "SOFTWARE\\Microsoft\\SystemCertificates\\AuthRoot\\Certificates";

// The DER certificate in a stored certificate blob: a run of properties
// (id, reserved, length, all 32-bit little-endian, then the data) of which
// property 32 holds the certificate. Empty when the blob has none or is cut.
std::string CertificateFromBlob(const std::string& blob);

// Every root of the machine's stores and of the engine's root file.
TrustedRoots LoadTrustedRoots(IHelperFiles& files);

// The same, kept: read again only when the certificates the stores list or
// the root file's size or write time change (every call reads them where
// `files` knows no stamps). `generation` changes with every reload.
const TrustedRoots& CachedTrustedRoots(IHelperFiles& files, uint64_t* generation);
// Drops the kept roots (another machine).
void ForgetTrustedRoots();

}  // namespace talvor::plugins
