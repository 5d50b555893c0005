/*
 * Talvor diagnostic engine: the exported C interface.
 *
 * Usable from C and C++. On 32-bit Windows the engine is Talvor.dll (C calling
 * convention, ADDebug standard call, fixed ordinals); on Linux it is libtalvor.so
 * with the same names plus EngSetMachine and EngSetHostProc.
 *
 * All texts are 8-bit GBK (code page 936) and owned by the engine.
 */
#ifndef TALVOR_TALVOR_H
#define TALVOR_TALVOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TALVOR_CDECL __cdecl
#define TALVOR_STDCALL __stdcall
#else
#define TALVOR_CDECL
#define TALVOR_STDCALL
#endif

#if defined(TALVOR_BUILDING_ENGINE)
#if defined(_WIN32)
#define TALVOR_API
#else
#define TALVOR_API __attribute__((visibility("default")))
#endif
#else
#define TALVOR_API
#endif

/* Host window messages. */
#define TALVOR_MSG_PROGRESS_TEXT 1224 /* wParam 0, lParam = GBK text owned by the engine */
#define TALVOR_MSG_PROGRESS_SET 1225  /* wParam = position, lParam = 100 */
#define TALVOR_MSG_PROGRESS_GET 1226  /* wParam 0, lParam 0; answer = current position */
#define TALVOR_MSG_STOP_QUERY 2023    /* wParam 0, lParam 0 */
#define TALVOR_ANSWER_STOP 88         /* answer to TALVOR_MSG_STOP_QUERY that stops the scan */

/* Query modes (EngSetQueryModes). */
#define QUERY_LOCAL 1
#define QUERY_CLOUD 2
#define QUERY_BOTH 3

/* Module mask bits of EngLoad (0 means all). */
#define TALVOR_MODULE_RUN 1
#define TALVOR_MODULE_SERVICES 2
#define TALVOR_MODULE_PLUGINS 4
#define TALVOR_MODULE_PROCESSES 8
#define TALVOR_MODULE_BROWSER 16
#define TALVOR_MODULE_SPECIAL 32

/* Safety levels. */
#define SL_SAFE 1

/* Size check word of ENGLIB_FUNCS. */
#define ENGLIB_FUNCS_SIZE 260

/* One string field: a pointer-sized object whose only member points to a
 * NUL-terminated GBK text; never null (an empty text when unset). */
typedef struct ENG_STRING {
  const char* str;
} ENG_STRING;

/* The public item record (152 bytes on the 32-bit target). */
typedef struct HIJACK_INFO {
  uint32_t ticked;         /* 0 */
  uint32_t id;             /* 1 */
  uint32_t group;          /* 2 */
  ENG_STRING groupCode;    /* 3 */
  ENG_STRING name;         /* 4 */
  ENG_STRING description;  /* 5 */
  ENG_STRING repairMethod; /* 6 */
  ENG_STRING data;         /* 7 */
  ENG_STRING filePath;     /* 8 */
  int32_t level;           /* 9 */
  uint32_t kind;           /* 10 */
  ENG_STRING company;      /* 11 */
  ENG_STRING text2;        /* 12 */
  uint32_t number1;        /* 13 */
  ENG_STRING text3;        /* 14 */
  uint32_t rootKey;        /* 15 */
  ENG_STRING keyPath;      /* 16 */
  ENG_STRING backupPath;   /* 17 */
  ENG_STRING value;        /* 18 */
  uint32_t number2;        /* 19 */
  ENG_STRING clsid;        /* 20 */
  ENG_STRING details[16];  /* 21-36; details[14] is the advice line */
  ENG_STRING text4;        /* 37 */
} HIJACK_INFO;

#if defined(_WIN32) && !defined(_WIN64)
typedef char talvor_hijack_info_size_check[sizeof(HIJACK_INFO) == 152 ? 1 : -1];
#endif

/* Records of the listings; their layouts belong to the listing modules. The
 * service listing hands out item records (group 29, "O23"). */
typedef struct NET_CONN_INFO NET_CONN_INFO;
typedef struct HIJACK_INFO SRV_INFO;
typedef struct MODULE_RECORD MODULE_RECORD;
typedef struct DRIVER_RECORD DRIVER_RECORD;

/* One TCP connection or UDP endpoint of the connection listing (EngNetFirst,
 * EngNetNext); 1388 bytes on the 32-bit target. */
struct NET_CONN_INFO {
  uint32_t index;          /* position in the listing, 0 for the first */
  uint32_t protocol;       /* 0 TCP, 1 UDP */
  char localAddress[32];   /* "a.b.c.d" */
  uint32_t localPort;      /* host byte order */
  char remoteAddress[32];  /* "0.0.0.0" for UDP */
  uint32_t remotePort;     /* 0 for UDP */
  char state[32];          /* TCP state text; empty for UDP */
  uint32_t processId;
  char path[260];          /* image path, or the bare file name; may be empty */
  void* smallIcon;         /* HICON of the file at path, 0 if none */
  void* largeIcon;
  char description[1000];  /* from the process library or the cloud */
  uint32_t level;          /* safety level; 0 until rated */
};

/* One loaded library of a listed process (EngModNext). Texts are never null. */
struct MODULE_RECORD {
  uint32_t processId;
  const char* processFile; /* file name of the process's executable */
  const char* path;        /* full path of the library */
  const char* description; /* FileDescription of the library */
  const char* company;     /* CompanyName of the library */
  const char* flag;        /* empty for a scanned module */
};

/* One kernel driver (EngDrvNext). Texts are never null. */
struct DRIVER_RECORD {
  const char* name;        /* service name */
  const char* path;        /* the driver's file */
  const char* description; /* FileDescription of the file, else the name */
  const char* flag;        /* empty for a scanned driver */
  const char* stateText;   /* "running", "not running", ... */
  const char* secondName;  /* the name again */
  uint32_t state;          /* dwCurrentState; 4 is running */
};

#if defined(_WIN32) && !defined(_WIN64)
typedef char talvor_net_conn_info_size_check[sizeof(NET_CONN_INFO) == 1388 ? 1 : -1];
#endif

/* Function pointer types of every entry point. */
typedef void(TALVOR_STDCALL* PFN_ADDebug)(uint32_t, uint32_t, uint32_t, uint32_t);
typedef int(TALVOR_CDECL* PFN_EngInit)(void);
typedef int(TALVOR_CDECL* PFN_EngLoad)(void* hwnd, uint32_t moduleMask);
typedef int(TALVOR_CDECL* PFN_EngGetNext)(uint32_t* position, HIJACK_INFO** item);
typedef int(TALVOR_CDECL* PFN_EngRemove)(HIJACK_INFO* item);
typedef int(TALVOR_CDECL* PFN_EngCount)(void);
typedef int(TALVOR_CDECL* PFN_EngGetReport)(char* buffer, uint32_t size);
typedef int(TALVOR_CDECL* PFN_EngPost)(void);
typedef int(TALVOR_CDECL* PFN_EngGetGroup)(uint32_t* index, uint32_t* group, const char** code,
                                           const char** description);
typedef int(TALVOR_CDECL* PFN_EngNetOpen)(void);
typedef void(TALVOR_CDECL* PFN_EngNetClose)(void);
typedef void(TALVOR_CDECL* PFN_EngNetRefresh)(void);
typedef int(TALVOR_CDECL* PFN_EngNetFirst)(uint32_t* position, NET_CONN_INFO** record);
typedef int(TALVOR_CDECL* PFN_EngNetNext)(uint32_t* position, NET_CONN_INFO** record);
typedef int(TALVOR_CDECL* PFN_EngEnable)(HIJACK_INFO* item);
typedef int(TALVOR_CDECL* PFN_EngSetLoadDisabled)(uint32_t listDisabled, uint32_t extraBrowserScans);
typedef int(TALVOR_CDECL* PFN_EngDelete)(HIJACK_INFO* item);
typedef uint32_t(TALVOR_CDECL* PFN_EngSetColorMode)(uint32_t value);
typedef int(TALVOR_CDECL* PFN_EngGetUrlHistory)(char* buffer, uint32_t size);
typedef int(TALVOR_CDECL* PFN_EngSrvList)(uint32_t ignored);
typedef int(TALVOR_CDECL* PFN_EngSrvNext)(uint32_t* position, SRV_INFO** record);
typedef int(TALVOR_CDECL* PFN_EngModNext)(uint32_t* position, MODULE_RECORD** record);
typedef int(TALVOR_CDECL* PFN_EngDrvNext)(uint32_t* position, DRIVER_RECORD** record);
typedef int(TALVOR_CDECL* PFN_EngAutorunNext)(uint32_t* position, HIJACK_INFO** record);
typedef uint32_t(TALVOR_CDECL* PFN_EngSetQueryModes)(uint32_t serviceMode, uint32_t scanMode,
                                                    uint32_t netMode);
typedef void(TALVOR_CDECL* PFN_EngIEFixLoad)(void* hwnd, uint32_t scanMask, uint32_t* findingCount);
typedef int(TALVOR_CDECL* PFN_EngScanBrowser)(void);
typedef int(TALVOR_CDECL* PFN_EngFixBrowser)(HIJACK_INFO* item);

/* The function table, an array of pointer-sized words owned by the host.
 * Word 0 must hold ENGLIB_FUNCS_SIZE; EngLib_Init fills words 1 and 3 to 29
 * and leaves word 2 as the host had it. */
typedef struct ENGLIB_FUNCS {
  uintptr_t size;                       /* 0 */
  PFN_EngInit EngInit;                  /* 1 */
  uintptr_t reserved;                   /* 2: never written */
  PFN_EngLoad EngLoad;                  /* 3 */
  PFN_EngGetNext EngGetNext;            /* 4 */
  PFN_EngRemove EngRemove;              /* 5 */
  PFN_EngCount EngCount;                /* 6 */
  PFN_EngGetReport EngGetReport;        /* 7 */
  PFN_EngPost EngPost;                  /* 8 */
  PFN_EngGetGroup EngGetGroup;          /* 9 */
  PFN_ADDebug ADDebug;                  /* 10 */
  PFN_EngNetOpen EngNetOpen;            /* 11 */
  PFN_EngNetClose EngNetClose;          /* 12 */
  PFN_EngNetRefresh EngNetRefresh;      /* 13 */
  PFN_EngNetFirst EngNetFirst;          /* 14 */
  PFN_EngNetNext EngNetNext;            /* 15 */
  PFN_EngEnable EngEnable;              /* 16 */
  PFN_EngSetLoadDisabled EngSetLoadDisabled; /* 17 */
  PFN_EngDelete EngDelete;              /* 18 */
  PFN_EngSetColorMode EngSetColorMode;  /* 19 */
  PFN_EngGetUrlHistory EngGetUrlHistory; /* 20 */
  PFN_EngSrvList EngSrvList;            /* 21 */
  PFN_EngSrvNext EngSrvNext;            /* 22 */
  PFN_EngModNext EngModNext;            /* 23 */
  PFN_EngDrvNext EngDrvNext;            /* 24 */
  PFN_EngAutorunNext EngAutorunNext;    /* 25 */
  PFN_EngSetQueryModes EngSetQueryModes; /* 26 */
  PFN_EngIEFixLoad EngIEFixLoad;        /* 27 */
  PFN_EngScanBrowser EngScanBrowser;    /* 28 */
  PFN_EngFixBrowser EngFixBrowser;      /* 29 */
} ENGLIB_FUNCS;

/* Exported entry points (ordinals of Talvor.dll in brackets). */
TALVOR_API void TALVOR_STDCALL ADDebug(uint32_t a, uint32_t b, uint32_t c, uint32_t d); /* 1 */
TALVOR_API int TALVOR_CDECL EngInit(void);                                            /* 2 */
TALVOR_API int TALVOR_CDECL EngLoad(void* hwnd, uint32_t moduleMask);                 /* 3 */
TALVOR_API int TALVOR_CDECL EngGetNext(uint32_t* position, HIJACK_INFO** item);       /* 4 */
TALVOR_API int TALVOR_CDECL EngRemove(HIJACK_INFO* item);                             /* 5 */
TALVOR_API int TALVOR_CDECL EngCount(void);                                           /* 6 */
TALVOR_API int TALVOR_CDECL EngGetReport(char* buffer, uint32_t size);                /* 7 */
TALVOR_API int TALVOR_CDECL EngPost(void);                                            /* 8 */
TALVOR_API int TALVOR_CDECL EngGetGroup(uint32_t* index, uint32_t* group, const char** code,
                                        const char** description); /* 9 */
TALVOR_API int TALVOR_CDECL EngLib_Init(ENGLIB_FUNCS* table);      /* 10 */
TALVOR_API int TALVOR_CDECL EngEnable(HIJACK_INFO* item);          /* 11 */
TALVOR_API int TALVOR_CDECL EngSetLoadDisabled(uint32_t listDisabled,
                                               uint32_t extraBrowserScans); /* 12 */
TALVOR_API int TALVOR_CDECL EngDisable(HIJACK_INFO* item, uint32_t drop);   /* 13 */
TALVOR_API int TALVOR_CDECL EngDelete(HIJACK_INFO* item);                   /* 14 */
TALVOR_API int TALVOR_CDECL EngGetUrlHistory(char* buffer, uint32_t size);  /* 15 */
TALVOR_API int TALVOR_CDECL EngGetReport2(uint32_t sectionMask, char* buffer,
                                          uint32_t size); /* 16 */
TALVOR_API int TALVOR_CDECL EngGetUrlHistory2(uint32_t selector, char* buffer,
                                              uint32_t size);                       /* 17 */
TALVOR_API int TALVOR_CDECL EngGetRunLevel(const char* entryName, uint32_t* level); /* 18 */
TALVOR_API int TALVOR_CDECL EngGetServerLevel(const char* serviceName, const char* imagePath,
                                              uint32_t* level); /* 19 */
TALVOR_API int TALVOR_CDECL EngGetRunLevelEx(const char* entryName, uint32_t* level,
                                             const char* file); /* 20 */
TALVOR_API void TALVOR_CDECL EngIEFixLoad(void* hwnd, uint32_t scanMask,
                                          uint32_t* findingCount); /* 26 */
TALVOR_API int TALVOR_CDECL EngScanBrowser(void);                  /* 27 */
TALVOR_API int TALVOR_CDECL EngFixBrowser(HIJACK_INFO* item);      /* 28 */

/* Facts about one item's registry key and file for hosts that show evidence
 * (both builds): "name=value" lines, GBK, NUL-terminated, written only when
 * they fit; returns the size needed including the NUL, 0 for a null item.
 * Names: fileExists (0/1), size, md5, sha256, version, fileModified and
 * fileCreated (ISO 8601 UTC), keyLastWrite (ISO 8601 UTC, absent where the
 * machine keeps no such time), profile, sid, hive (offline installations). */
TALVOR_API int TALVOR_CDECL EngGetItemFacts(const HIJACK_INFO* item, char* buffer, uint32_t size);

/* The upload to a report server other than the configured one (both builds):
 * EngPostTo sends what EngPost sends to `url` (null or empty: the configured
 * address; an address without "http://" or "https://" is taken as HTTPS) and
 * returns 1 when the server took it (a 2xx answer). EngGetPostForm writes the
 * form EngPostTo(url) would send now (report=<Base64 of the machine text>
 * &key=...&number=...&u=0), NUL-terminated, only when it fits, and returns
 * the size it needs including the NUL; 0 for an address it refuses. */
TALVOR_API int TALVOR_CDECL EngPostTo(const char* url);                                 /* 30 */
TALVOR_API uint32_t TALVOR_CDECL EngGetPostForm(const char* url, char* buffer, uint32_t size); /* 31 */

#if !defined(_WIN32)
/* Linux only: choose the machine (a machine directory or an offline Windows
 * installation) before the first scan; 1 when it opened, 0 otherwise. Without
 * the call the environment variable TALVOR_MACHINE names it. */
TALVOR_API int EngSetMachine(const char* dir);

/* Linux only: how the following EngSetMachine calls open a machine.
 * TALVOR_MACHINE_READ_ONLY: every write to the machine is refused (repairs
 * fail and the warnings say why). TALVOR_MACHINE_SCAN_CHANGES: the changes a
 * scan makes (moving old stores, ...) are made on offline installations too;
 * without it they are skipped there with one warning. TALVOR_MACHINE_EXCLUSIVE:
 * the machine's write lock is taken at the open and held until the next
 * selection; the open fails ("another repair is running ...") when another
 * process holds it past a short wait. TALVOR_MACHINE_FORCE_DIRTY: a dirty
 * hive of an offline installation whose transaction logs are missing (or
 * hold nothing that applies) is written as it was read; without it such a
 * hive is read but never written. */
#define TALVOR_MACHINE_READ_ONLY 1u
#define TALVOR_MACHINE_SCAN_CHANGES 2u
#define TALVOR_MACHINE_EXCLUSIVE 4u
#define TALVOR_MACHINE_FORCE_DIRTY 8u
TALVOR_API void EngSetMachineOptions(uint32_t flags);

/* Linux only: the host window passed to EngLoad and EngIEFixLoad is an opaque
 * handle handed back to this callback with each of the four messages; the
 * callback answers as a window procedure would. A null handle means no host
 * window. */
typedef intptr_t (*TALVOR_HOST_PROC)(void* hwnd, unsigned int msg, uintptr_t wparam,
                                     intptr_t lparam);
TALVOR_API void EngSetHostProc(TALVOR_HOST_PROC proc);

/* Linux only, offline Windows installations (a mounted system drive given to
 * EngSetMachine or TALVOR_MACHINE): HKEY_CURRENT_USER is the profile named by
 * the environment variable TALVOR_USER (folder name or SID), else the only
 * profile; with several profiles and no TALVOR_USER the machine does not open.
 * Both calls write their text (GBK, one entry per line, NUL-terminated) only
 * when it fits, and return the size it needs including the NUL; so a result
 * <= size means the text was written.
 * EngListProfiles: the user profiles of the installation last given to
 * EngSetMachine (else TALVOR_MACHINE); 0 when that is no installation.
 * EngGetMachineWarnings: hives that could not be read or may not be written,
 * and repairs refused for that reason, since the installation was opened. */
TALVOR_API int EngListProfiles(char* buffer, uint32_t size);
/* Linux only: why the last EngSetMachine (or the machine named by
 * TALVOR_MACHINE) failed to open, written as the two calls above write their
 * text; 0 when the last selection succeeded. */
TALVOR_API int EngGetMachineError(char* buffer, uint32_t size);
TALVOR_API int EngGetMachineWarnings(char* buffer, uint32_t size);

/* Linux only: replays the transaction logs beside the hive file `hive`
 * (NAME.LOG1 and NAME.LOG2, or NAME.LOG) into a copy of it written to `out`
 * (NULL or empty: `hive` followed by ".recovered"), a new file; the hive and
 * its logs are only read. 1 when the copy was written, with a one-line
 * summary of the log entries or dirty pages applied in `report`; 0 with the
 * reason there (the hive is not dirty, its logs are missing or hold nothing
 * that applies, `out` exists, a file cannot be read or written). The text is
 * GBK, NUL-terminated, cut to `size`. */
TALVOR_API int EngRecoverHive(const char* hive, const char* out, char* report, uint32_t size);
#endif

#ifdef __cplusplus
}
#endif

#endif /* TALVOR_TALVOR_H */
