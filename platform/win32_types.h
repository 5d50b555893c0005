// Win32-shaped constants shared by every platform interface: predefined root keys,
// registry value types, error codes, file attributes and special-folder ids.
#pragma once

#include <cstdint>

namespace talvor::platform {

// Predefined registry root keys, carried as u32 in records and rules.
using RootKey = uint32_t;
// These match the low 32 bits of the Windows HKEY constants. On 64-bit Windows the SDK
// sign-extends them, so kHkeyLocalMachine corresponds to 0xFFFFFFFF80000002, and a plain unsigned
// widening gives a different handle.
constexpr RootKey kHkeyClassesRoot = 0x80000000u;
constexpr RootKey kHkeyCurrentUser = 0x80000001u;
constexpr RootKey kHkeyLocalMachine = 0x80000002u;
constexpr RootKey kHkeyUsers = 0x80000003u;
constexpr RootKey kHkeyCurrentConfig = 0x80000005u;

// Registry value types.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
// Holds unexpanded references such as %SystemRoot%; the reader has to expand them.
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegDwordBigEndian = 5;
constexpr uint32_t kRegLink = 6;
// A run of NUL-terminated strings closed by an empty one, so cutting the data at the first NUL
// keeps only the first string.
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegResourceList = 8;
constexpr uint32_t kRegFullResourceDescriptor = 9;
constexpr uint32_t kRegResourceRequirementsList = 10;
constexpr uint32_t kRegQword = 11;

// Registry access masks.
constexpr uint32_t kKeyRead = 0x20019;
// Read access plus the rights to set values (0x2) and create subkeys (0x4): 0x20019 | 0x6 =
// 0x2001F.
constexpr uint32_t kKeyReadWrite = 0x2001F;
constexpr uint32_t kKeyAllAccess = 0xF003F;

// Win32 error codes.
constexpr long kErrorSuccess = 0;
constexpr long kErrorFileNotFound = 2;
constexpr long kErrorPathNotFound = 3;
constexpr long kErrorAccessDenied = 5;
constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorNotEnoughMemory = 8;
constexpr long kErrorInvalidData = 13;
constexpr long kErrorWriteProtect = 19;
constexpr long kErrorNotReady = 21;
constexpr long kErrorSharingViolation = 32;
constexpr long kErrorFileExists = 80;
constexpr long kErrorInvalidParameter = 87;
constexpr long kErrorCallNotImplemented = 120;
constexpr long kErrorInsufficientBuffer = 122;
constexpr long kErrorDirNotEmpty = 145;
constexpr long kErrorAlreadyExists = 183;
// Tells that a buffer was too small and the call can be repeated with a larger one.
constexpr long kErrorMoreData = 234;
// Ends a registry enumeration normally rather than reporting a fault.
constexpr long kErrorNoMoreItems = 259;
constexpr long kErrorNotSupported = 50;
constexpr long kErrorBadPathname = 161;
constexpr long kErrorFileTooLarge = 223;

// File attributes.
constexpr uint32_t kFileAttributeReadonly = 0x1;
constexpr uint32_t kFileAttributeHidden = 0x2;
constexpr uint32_t kFileAttributeSystem = 0x4;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;
// Valid only alone: Windows ignores it when another attribute is set.
constexpr uint32_t kFileAttributeNormal = 0x80;
// Has every bit set, so compare with it before testing single attributes; otherwise a failed
// lookup would pass as a directory.
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

// Drive types (GetDriveTypeA).
constexpr uint32_t kDriveUnknown = 0;
constexpr uint32_t kDriveNoRootDir = 1;
constexpr uint32_t kDriveRemovable = 2;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kDriveRemote = 4;
constexpr uint32_t kDriveCdrom = 5;

// Shell special-folder identifiers (CSIDL values) the engine asks for.
constexpr uint32_t kCsidlDesktop = 0x0000;
constexpr uint32_t kCsidlPrograms = 0x0002;
constexpr uint32_t kCsidlStartup = 0x0007;
constexpr uint32_t kCsidlStartMenu = 0x000B;
constexpr uint32_t kCsidlDesktopDirectory = 0x0010;
constexpr uint32_t kCsidlCommonStartMenu = 0x0016;
constexpr uint32_t kCsidlCommonPrograms = 0x0017;
constexpr uint32_t kCsidlCommonStartup = 0x0018;
constexpr uint32_t kCsidlCommonDesktopDirectory = 0x0019;
constexpr uint32_t kCsidlAppData = 0x001A;
constexpr uint32_t kCsidlLocalAppData = 0x001C;
constexpr uint32_t kCsidlInternetCache = 0x0020;
constexpr uint32_t kCsidlCookies = 0x0021;
constexpr uint32_t kCsidlHistory = 0x0022;
constexpr uint32_t kCsidlCommonAppData = 0x0023;
constexpr uint32_t kCsidlWindows = 0x0024;
constexpr uint32_t kCsidlSystem = 0x0025;
constexpr uint32_t kCsidlProgramFiles = 0x0026;
constexpr uint32_t kCsidlProfile = 0x0028;
constexpr uint32_t kCsidlProgramFilesCommon = 0x002B;

// Platform ids of GetVersionExA.
constexpr uint32_t kPlatformWin32s = 0;
constexpr uint32_t kPlatformWindows9x = 1;
constexpr uint32_t kPlatformNt = 2;

// Counts the terminating NUL, which leaves 259 characters for the path.
constexpr int kMaxPath = 260;

}  // namespace talvor::platform
