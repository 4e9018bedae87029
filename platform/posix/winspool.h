// Linux stand-in: the print spooler (winspool) and the device mode of a printer.
//
// The spooler lives in this process and in memory. It is arranged through its own API, as an
// installer does it on Windows: AddPrinterDriverExW (level 6), AddPrinterW (level 2), DeletePrinter,
// SetPrinterDataW/SetPrinterDataExW, jobs through StartDocPrinterW/WritePrinter/EndDocPrinter or
// AddJobW/ScheduleJob, SetJobW and SetPrinterW.
//
// Every variable-size answer follows the two-call protocol: a buffer too small (cbBuf 0 included)
// gives FALSE with ERROR_INSUFFICIENT_BUFFER and the size in *pcbNeeded (GetPrinterData* answers
// ERROR_MORE_DATA instead). Records are laid out as Windows lays them out: the fixed records first,
// then their strings and device modes further on in the same buffer, pointed at from the records.
//
// Printer handles carry the access they were opened with; a call that needs a right the handle
// lacks fails with ERROR_ACCESS_DENIED. A local printer's printer data is the registry key
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Print\Printers\<name>\PrinterDriverData,
// so what is written there through the registry is read back through the spooler, and the
// reverse. The ...Ex calls name keys below the printer's key, as Windows stores them: the key
// "PrinterDriverData" is that of SetPrinterDataW, "Kelvarine" is ...\Printers\<name>\Kelvarine.
#pragma once
#include "platform/posix/types.h"

// ---------------------------------------------------------------------------------------------
// Device mode (wingdi).

#define CCHDEVICENAME 32
#define CCHFORMNAME 32

#ifndef TARVOLE_POINTL_DEFINED
#define TARVOLE_POINTL_DEFINED
typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL, *PPOINTL;
#endif

typedef struct _devicemodeW {
  WCHAR dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  union {
    struct {
      short dmOrientation;
      short dmPaperSize;
      short dmPaperLength;
      short dmPaperWidth;
      short dmScale;
      short dmCopies;
      short dmDefaultSource;
      short dmPrintQuality;
    };
    struct {
      POINTL dmPosition;
      DWORD dmDisplayOrientation;
      DWORD dmDisplayFixedOutput;
    };
  };
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  WCHAR dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  union {
    DWORD dmDisplayFlags;
    DWORD dmNup;
  };
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
} DEVMODEW, *PDEVMODEW, *NPDEVMODEW, *LPDEVMODEW;
typedef DEVMODEW DEVMODE;
typedef PDEVMODEW PDEVMODE;
typedef LPDEVMODEW LPDEVMODE;
static_assert(sizeof(DEVMODEW) == 220, "DEVMODEW is 220 bytes");
static_assert(offsetof(DEVMODEW, dmSpecVersion) == 64, "DEVMODEW.dmSpecVersion");
static_assert(offsetof(DEVMODEW, dmSize) == 68, "DEVMODEW.dmSize");
static_assert(offsetof(DEVMODEW, dmDriverExtra) == 70, "DEVMODEW.dmDriverExtra");
static_assert(offsetof(DEVMODEW, dmFields) == 72, "DEVMODEW.dmFields");
static_assert(offsetof(DEVMODEW, dmOrientation) == 76, "DEVMODEW.dmOrientation");
static_assert(offsetof(DEVMODEW, dmPrintQuality) == 90, "DEVMODEW.dmPrintQuality");
static_assert(offsetof(DEVMODEW, dmColor) == 92, "DEVMODEW.dmColor");
static_assert(offsetof(DEVMODEW, dmFormName) == 102, "DEVMODEW.dmFormName");
static_assert(offsetof(DEVMODEW, dmLogPixels) == 166, "DEVMODEW.dmLogPixels");
static_assert(offsetof(DEVMODEW, dmBitsPerPel) == 168, "DEVMODEW.dmBitsPerPel");
static_assert(offsetof(DEVMODEW, dmNup) == 180, "DEVMODEW.dmNup");
static_assert(offsetof(DEVMODEW, dmPanningHeight) == 216, "DEVMODEW.dmPanningHeight");

#define DM_SPECVERSION 0x0401
#define DM_ORIENTATION 0x00000001u
#define DM_PAPERSIZE 0x00000002u
#define DM_PAPERLENGTH 0x00000004u
#define DM_PAPERWIDTH 0x00000008u
#define DM_SCALE 0x00000010u
#define DM_POSITION 0x00000020u
#define DM_NUP 0x00000040u
#define DM_DISPLAYORIENTATION 0x00000080u
#define DM_COPIES 0x00000100u
#define DM_DEFAULTSOURCE 0x00000200u
#define DM_PRINTQUALITY 0x00000400u
#define DM_COLOR 0x00000800u
#define DM_DUPLEX 0x00001000u
#define DM_YRESOLUTION 0x00002000u
#define DM_TTOPTION 0x00004000u
#define DM_COLLATE 0x00008000u
#define DM_FORMNAME 0x00010000u
#define DM_LOGPIXELS 0x00020000u
#define DM_BITSPERPEL 0x00040000u
#define DM_PELSWIDTH 0x00080000u
#define DM_PELSHEIGHT 0x00100000u
#define DM_DISPLAYFLAGS 0x00200000u
#define DM_DISPLAYFREQUENCY 0x00400000u
#define DM_ICMMETHOD 0x00800000u
#define DM_ICMINTENT 0x01000000u
#define DM_MEDIATYPE 0x02000000u
#define DM_DITHERTYPE 0x04000000u
#define DM_PANNINGWIDTH 0x08000000u
#define DM_PANNINGHEIGHT 0x10000000u
#define DM_DISPLAYFIXEDOUTPUT 0x20000000u

#define DMORIENT_PORTRAIT 1
#define DMORIENT_LANDSCAPE 2

// ---------------------------------------------------------------------------------------------
// Access rights of printer and server handles.

#define SERVER_ACCESS_ADMINISTER 0x00000001u
#define SERVER_ACCESS_ENUMERATE 0x00000002u
#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define JOB_ACCESS_ADMINISTER 0x00000010u
#define JOB_ACCESS_READ 0x00000020u
#define PRINTER_ACCESS_MANAGE_LIMITED 0x00000040u
#define SERVER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE)
#define SERVER_READ (STANDARD_RIGHTS_READ | SERVER_ACCESS_ENUMERATE)
#define SERVER_WRITE (STANDARD_RIGHTS_WRITE | SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE)
#define SERVER_EXECUTE (STANDARD_RIGHTS_EXECUTE | SERVER_ACCESS_ENUMERATE)
#define PRINTER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE)
#define PRINTER_READ (STANDARD_RIGHTS_READ | PRINTER_ACCESS_USE)
#define PRINTER_WRITE (STANDARD_RIGHTS_WRITE | PRINTER_ACCESS_USE)
#define PRINTER_EXECUTE (STANDARD_RIGHTS_EXECUTE | PRINTER_ACCESS_USE)
#define JOB_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | JOB_ACCESS_ADMINISTER | JOB_ACCESS_READ)
#define JOB_READ (STANDARD_RIGHTS_READ | JOB_ACCESS_READ)
#define JOB_WRITE (STANDARD_RIGHTS_WRITE | JOB_ACCESS_ADMINISTER)
#define JOB_EXECUTE (STANDARD_RIGHTS_EXECUTE | JOB_ACCESS_ADMINISTER)

// ---------------------------------------------------------------------------------------------
// EnumPrinters flags.

#define PRINTER_ENUM_DEFAULT 0x00000001u
#define PRINTER_ENUM_LOCAL 0x00000002u
#define PRINTER_ENUM_CONNECTIONS 0x00000004u
#define PRINTER_ENUM_FAVORITE 0x00000004u
#define PRINTER_ENUM_NAME 0x00000008u
#define PRINTER_ENUM_REMOTE 0x00000010u
#define PRINTER_ENUM_SHARED 0x00000020u
#define PRINTER_ENUM_NETWORK 0x00000040u
#define PRINTER_ENUM_EXPAND 0x00004000u
#define PRINTER_ENUM_CONTAINER 0x00008000u
#define PRINTER_ENUM_ICONMASK 0x00ff0000u
#define PRINTER_ENUM_ICON1 0x00010000u
#define PRINTER_ENUM_ICON2 0x00020000u
#define PRINTER_ENUM_ICON3 0x00040000u
#define PRINTER_ENUM_ICON4 0x00080000u
#define PRINTER_ENUM_ICON5 0x00100000u
#define PRINTER_ENUM_ICON6 0x00200000u
#define PRINTER_ENUM_ICON7 0x00400000u
#define PRINTER_ENUM_ICON8 0x00800000u

// ---------------------------------------------------------------------------------------------
// SetPrinter commands, printer status and attributes.

#define PRINTER_CONTROL_PAUSE 1
#define PRINTER_CONTROL_RESUME 2
#define PRINTER_CONTROL_PURGE 3
#define PRINTER_CONTROL_SET_STATUS 4

#define PRINTER_STATUS_PAUSED 0x00000001u
#define PRINTER_STATUS_ERROR 0x00000002u
#define PRINTER_STATUS_PENDING_DELETION 0x00000004u
#define PRINTER_STATUS_PAPER_JAM 0x00000008u
#define PRINTER_STATUS_PAPER_OUT 0x00000010u
#define PRINTER_STATUS_MANUAL_FEED 0x00000020u
#define PRINTER_STATUS_PAPER_PROBLEM 0x00000040u
#define PRINTER_STATUS_OFFLINE 0x00000080u
#define PRINTER_STATUS_IO_ACTIVE 0x00000100u
#define PRINTER_STATUS_BUSY 0x00000200u
#define PRINTER_STATUS_PRINTING 0x00000400u
#define PRINTER_STATUS_OUTPUT_BIN_FULL 0x00000800u
#define PRINTER_STATUS_NOT_AVAILABLE 0x00001000u
#define PRINTER_STATUS_WAITING 0x00002000u
#define PRINTER_STATUS_PROCESSING 0x00004000u
#define PRINTER_STATUS_INITIALIZING 0x00008000u
#define PRINTER_STATUS_WARMING_UP 0x00010000u
#define PRINTER_STATUS_TONER_LOW 0x00020000u
#define PRINTER_STATUS_NO_TONER 0x00040000u
#define PRINTER_STATUS_PAGE_PUNT 0x00080000u
#define PRINTER_STATUS_USER_INTERVENTION 0x00100000u
#define PRINTER_STATUS_OUT_OF_MEMORY 0x00200000u
#define PRINTER_STATUS_DOOR_OPEN 0x00400000u
#define PRINTER_STATUS_SERVER_UNKNOWN 0x00800000u
#define PRINTER_STATUS_POWER_SAVE 0x01000000u
#define PRINTER_STATUS_SERVER_OFFLINE 0x02000000u
#define PRINTER_STATUS_DRIVER_UPDATE_NEEDED 0x04000000u

#define PRINTER_ATTRIBUTE_QUEUED 0x00000001u
#define PRINTER_ATTRIBUTE_DIRECT 0x00000002u
#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004u
#define PRINTER_ATTRIBUTE_SHARED 0x00000008u
#define PRINTER_ATTRIBUTE_NETWORK 0x00000010u
#define PRINTER_ATTRIBUTE_HIDDEN 0x00000020u
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040u
#define PRINTER_ATTRIBUTE_ENABLE_DEVQ 0x00000080u
#define PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS 0x00000100u
#define PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST 0x00000200u
#define PRINTER_ATTRIBUTE_WORK_OFFLINE 0x00000400u
#define PRINTER_ATTRIBUTE_ENABLE_BIDI 0x00000800u
#define PRINTER_ATTRIBUTE_RAW_ONLY 0x00001000u
#define PRINTER_ATTRIBUTE_PUBLISHED 0x00002000u
#define PRINTER_ATTRIBUTE_FAX 0x00004000u
#define PRINTER_ATTRIBUTE_TS 0x00008000u
#define PRINTER_ATTRIBUTE_PUSHED_USER 0x00020000u
#define PRINTER_ATTRIBUTE_PUSHED_MACHINE 0x00040000u
#define PRINTER_ATTRIBUTE_MACHINE 0x00080000u
#define PRINTER_ATTRIBUTE_FRIENDLY_NAME 0x00100000u
#define PRINTER_ATTRIBUTE_TS_GENERIC_DRIVER 0x00200000u
#define PRINTER_ATTRIBUTE_PER_USER 0x00400000u
#define PRINTER_ATTRIBUTE_ENTERPRISE_CLOUD 0x00800000u

#define NO_PRIORITY 0
#define MAX_PRIORITY 99
#define MIN_PRIORITY 1
#define DEF_PRIORITY 1

// ---------------------------------------------------------------------------------------------
// Jobs: SetJob commands and status.

#define JOB_CONTROL_PAUSE 1
#define JOB_CONTROL_RESUME 2
#define JOB_CONTROL_CANCEL 3
#define JOB_CONTROL_RESTART 4
#define JOB_CONTROL_DELETE 5
#define JOB_CONTROL_SENT_TO_PRINTER 6
#define JOB_CONTROL_LAST_PAGE_EJECTED 7
#define JOB_CONTROL_RETAIN 8
#define JOB_CONTROL_RELEASE 9

#define JOB_STATUS_PAUSED 0x00000001u
#define JOB_STATUS_ERROR 0x00000002u
#define JOB_STATUS_DELETING 0x00000004u
#define JOB_STATUS_SPOOLING 0x00000008u
#define JOB_STATUS_PRINTING 0x00000010u
#define JOB_STATUS_OFFLINE 0x00000020u
#define JOB_STATUS_PAPEROUT 0x00000040u
#define JOB_STATUS_PRINTED 0x00000080u
#define JOB_STATUS_DELETED 0x00000100u
#define JOB_STATUS_BLOCKED_DEVQ 0x00000200u
#define JOB_STATUS_USER_INTERVENTION 0x00000400u
#define JOB_STATUS_RESTART 0x00000800u
#define JOB_STATUS_COMPLETE 0x00001000u
#define JOB_STATUS_RETAINED 0x00002000u
#define JOB_STATUS_RENDERING_LOCALLY 0x00004000u

#define JOB_POSITION_UNSPECIFIED 0

// AddPrinterDriverEx file copy flags.
#define APD_STRICT_UPGRADE 0x00000001u
#define APD_STRICT_DOWNGRADE 0x00000002u
#define APD_COPY_ALL_FILES 0x00000004u
#define APD_COPY_NEW_FILES 0x00000008u
#define APD_COPY_FROM_DIRECTORY 0x00000010u

// ---------------------------------------------------------------------------------------------
// Records. Pointers are 8 bytes and aligned as on 64-bit Windows.

typedef struct _PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSW, *PPRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;
typedef PRINTER_DEFAULTSW PRINTER_DEFAULTS;
typedef PPRINTER_DEFAULTSW PPRINTER_DEFAULTS;
typedef LPPRINTER_DEFAULTSW LPPRINTER_DEFAULTS;
static_assert(sizeof(PRINTER_DEFAULTSW) == 24, "PRINTER_DEFAULTSW is 24 bytes");
static_assert(offsetof(PRINTER_DEFAULTSW, DesiredAccess) == 16, "PRINTER_DEFAULTSW.DesiredAccess");

typedef struct _PRINTER_INFO_1W {
  DWORD Flags;
  LPWSTR pDescription;
  LPWSTR pName;
  LPWSTR pComment;
} PRINTER_INFO_1W, *PPRINTER_INFO_1W, *LPPRINTER_INFO_1W;
typedef PRINTER_INFO_1W PRINTER_INFO_1;
typedef PPRINTER_INFO_1W PPRINTER_INFO_1;
typedef LPPRINTER_INFO_1W LPPRINTER_INFO_1;
static_assert(sizeof(PRINTER_INFO_1W) == 32, "PRINTER_INFO_1W is 32 bytes");
static_assert(offsetof(PRINTER_INFO_1W, pDescription) == 8, "PRINTER_INFO_1W.pDescription");
static_assert(offsetof(PRINTER_INFO_1W, pComment) == 24, "PRINTER_INFO_1W.pComment");

typedef struct _PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  LPDEVMODEW pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;
typedef PRINTER_INFO_2W PRINTER_INFO_2;
typedef PPRINTER_INFO_2W PPRINTER_INFO_2;
typedef LPPRINTER_INFO_2W LPPRINTER_INFO_2;
static_assert(sizeof(PRINTER_INFO_2W) == 136, "PRINTER_INFO_2W is 136 bytes");
static_assert(offsetof(PRINTER_INFO_2W, pDevMode) == 56, "PRINTER_INFO_2W.pDevMode");
static_assert(offsetof(PRINTER_INFO_2W, pSecurityDescriptor) == 96, "PRINTER_INFO_2W.pSecurityDescriptor");
static_assert(offsetof(PRINTER_INFO_2W, Attributes) == 104, "PRINTER_INFO_2W.Attributes");
static_assert(offsetof(PRINTER_INFO_2W, Status) == 124, "PRINTER_INFO_2W.Status");
static_assert(offsetof(PRINTER_INFO_2W, cJobs) == 128, "PRINTER_INFO_2W.cJobs");
static_assert(offsetof(PRINTER_INFO_2W, AveragePPM) == 132, "PRINTER_INFO_2W.AveragePPM");

typedef struct _PRINTER_INFO_3 {
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
} PRINTER_INFO_3, *PPRINTER_INFO_3, *LPPRINTER_INFO_3;
static_assert(sizeof(PRINTER_INFO_3) == 8, "PRINTER_INFO_3 is 8 bytes");

typedef struct _PRINTER_INFO_4W {
  LPWSTR pPrinterName;
  LPWSTR pServerName;
  DWORD Attributes;
} PRINTER_INFO_4W, *PPRINTER_INFO_4W, *LPPRINTER_INFO_4W;
typedef PRINTER_INFO_4W PRINTER_INFO_4;
typedef PPRINTER_INFO_4W PPRINTER_INFO_4;
typedef LPPRINTER_INFO_4W LPPRINTER_INFO_4;
static_assert(sizeof(PRINTER_INFO_4W) == 24, "PRINTER_INFO_4W is 24 bytes");
static_assert(offsetof(PRINTER_INFO_4W, Attributes) == 16, "PRINTER_INFO_4W.Attributes");

typedef struct _PRINTER_INFO_5W {
  LPWSTR pPrinterName;
  LPWSTR pPortName;
  DWORD Attributes;
  DWORD DeviceNotSelectedTimeout;
  DWORD TransmissionRetryTimeout;
} PRINTER_INFO_5W, *PPRINTER_INFO_5W, *LPPRINTER_INFO_5W;
typedef PRINTER_INFO_5W PRINTER_INFO_5;
typedef PPRINTER_INFO_5W PPRINTER_INFO_5;
typedef LPPRINTER_INFO_5W LPPRINTER_INFO_5;
static_assert(sizeof(PRINTER_INFO_5W) == 32, "PRINTER_INFO_5W is 32 bytes");
static_assert(offsetof(PRINTER_INFO_5W, Attributes) == 16, "PRINTER_INFO_5W.Attributes");
static_assert(offsetof(PRINTER_INFO_5W, TransmissionRetryTimeout) == 24, "PRINTER_INFO_5W.TransmissionRetryTimeout");

typedef struct _DRIVER_INFO_6W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
  LPWSTR pHelpFile;
  LPWSTR pDependentFiles;
  LPWSTR pMonitorName;
  LPWSTR pDefaultDataType;
  LPWSTR pszzPreviousNames;
  FILETIME ftDriverDate;
  DWORDLONG dwlDriverVersion;
  LPWSTR pszMfgName;
  LPWSTR pszOEMUrl;
  LPWSTR pszHardwareID;
  LPWSTR pszProvider;
} DRIVER_INFO_6W, *PDRIVER_INFO_6W, *LPDRIVER_INFO_6W;
typedef DRIVER_INFO_6W DRIVER_INFO_6;
typedef PDRIVER_INFO_6W PDRIVER_INFO_6;
typedef LPDRIVER_INFO_6W LPDRIVER_INFO_6;
static_assert(sizeof(DRIVER_INFO_6W) == 136, "DRIVER_INFO_6W is 136 bytes");
static_assert(offsetof(DRIVER_INFO_6W, pName) == 8, "DRIVER_INFO_6W.pName");
static_assert(offsetof(DRIVER_INFO_6W, pDependentFiles) == 56, "DRIVER_INFO_6W.pDependentFiles");
static_assert(offsetof(DRIVER_INFO_6W, ftDriverDate) == 88, "DRIVER_INFO_6W.ftDriverDate");
static_assert(offsetof(DRIVER_INFO_6W, dwlDriverVersion) == 96, "DRIVER_INFO_6W.dwlDriverVersion");
static_assert(offsetof(DRIVER_INFO_6W, pszProvider) == 128, "DRIVER_INFO_6W.pszProvider");

typedef struct _JOB_INFO_1W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pDatatype;
  LPWSTR pStatus;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD TotalPages;
  DWORD PagesPrinted;
  SYSTEMTIME Submitted;
} JOB_INFO_1W, *PJOB_INFO_1W, *LPJOB_INFO_1W;
typedef JOB_INFO_1W JOB_INFO_1;
typedef PJOB_INFO_1W PJOB_INFO_1;
typedef LPJOB_INFO_1W LPJOB_INFO_1;
static_assert(sizeof(JOB_INFO_1W) == 96, "JOB_INFO_1W is 96 bytes");
static_assert(offsetof(JOB_INFO_1W, pPrinterName) == 8, "JOB_INFO_1W.pPrinterName");
static_assert(offsetof(JOB_INFO_1W, pStatus) == 48, "JOB_INFO_1W.pStatus");
static_assert(offsetof(JOB_INFO_1W, Status) == 56, "JOB_INFO_1W.Status");
static_assert(offsetof(JOB_INFO_1W, PagesPrinted) == 72, "JOB_INFO_1W.PagesPrinted");
static_assert(offsetof(JOB_INFO_1W, Submitted) == 76, "JOB_INFO_1W.Submitted");

typedef struct _JOB_INFO_2W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pNotifyName;
  LPWSTR pDatatype;
  LPWSTR pPrintProcessor;
  LPWSTR pParameters;
  LPWSTR pDriverName;
  LPDEVMODEW pDevMode;
  LPWSTR pStatus;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD TotalPages;
  DWORD Size;
  SYSTEMTIME Submitted;
  DWORD Time;
  DWORD PagesPrinted;
} JOB_INFO_2W, *PJOB_INFO_2W, *LPJOB_INFO_2W;
typedef JOB_INFO_2W JOB_INFO_2;
typedef PJOB_INFO_2W PJOB_INFO_2;
typedef LPJOB_INFO_2W LPJOB_INFO_2;
static_assert(sizeof(JOB_INFO_2W) == 160, "JOB_INFO_2W is 160 bytes");
static_assert(offsetof(JOB_INFO_2W, pDevMode) == 80, "JOB_INFO_2W.pDevMode");
static_assert(offsetof(JOB_INFO_2W, pStatus) == 88, "JOB_INFO_2W.pStatus");
static_assert(offsetof(JOB_INFO_2W, Status) == 104, "JOB_INFO_2W.Status");
static_assert(offsetof(JOB_INFO_2W, Size) == 128, "JOB_INFO_2W.Size");
static_assert(offsetof(JOB_INFO_2W, Submitted) == 132, "JOB_INFO_2W.Submitted");
static_assert(offsetof(JOB_INFO_2W, Time) == 148, "JOB_INFO_2W.Time");
static_assert(offsetof(JOB_INFO_2W, PagesPrinted) == 152, "JOB_INFO_2W.PagesPrinted");

typedef struct _DOC_INFO_1W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
} DOC_INFO_1W, *PDOC_INFO_1W, *LPDOC_INFO_1W;
typedef DOC_INFO_1W DOC_INFO_1;
typedef PDOC_INFO_1W PDOC_INFO_1;
typedef LPDOC_INFO_1W LPDOC_INFO_1;
static_assert(sizeof(DOC_INFO_1W) == 24, "DOC_INFO_1W is 24 bytes");
static_assert(offsetof(DOC_INFO_1W, pDatatype) == 16, "DOC_INFO_1W.pDatatype");

typedef struct _ADDJOB_INFO_1W {
  LPWSTR Path;
  DWORD JobId;
} ADDJOB_INFO_1W, *PADDJOB_INFO_1W, *LPADDJOB_INFO_1W;
typedef ADDJOB_INFO_1W ADDJOB_INFO_1;
typedef PADDJOB_INFO_1W PADDJOB_INFO_1;
typedef LPADDJOB_INFO_1W LPADDJOB_INFO_1;
static_assert(sizeof(ADDJOB_INFO_1W) == 16, "ADDJOB_INFO_1W is 16 bytes");
static_assert(offsetof(ADDJOB_INFO_1W, JobId) == 8, "ADDJOB_INFO_1W.JobId");

typedef struct _DRIVER_INFO_1W {
  LPWSTR pName;
} DRIVER_INFO_1W, *PDRIVER_INFO_1W, *LPDRIVER_INFO_1W;
static_assert(sizeof(DRIVER_INFO_1W) == 8, "DRIVER_INFO_1W is 8 bytes");

typedef struct _PORT_INFO_1W {
  LPWSTR pName;
} PORT_INFO_1W, *PPORT_INFO_1W, *LPPORT_INFO_1W;
static_assert(sizeof(PORT_INFO_1W) == 8, "PORT_INFO_1W is 8 bytes");

typedef struct _MONITOR_INFO_2W {
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDLLName;
} MONITOR_INFO_2W, *PMONITOR_INFO_2W, *LPMONITOR_INFO_2W;
static_assert(sizeof(MONITOR_INFO_2W) == 24, "MONITOR_INFO_2W is 24 bytes");
static_assert(offsetof(MONITOR_INFO_2W, pDLLName) == 16, "MONITOR_INFO_2W.pDLLName");

// ---------------------------------------------------------------------------------------------
// Calls.

// Printers. pPrinterName NULL (or "\\Server") opens a print server (enumeration only). A name
// "\\Server\Printer" with this machine's name is the local printer; with another server's name it
// is a printer added on that server (AddPrinterW with pName "\\Server"), whose printer data the
// stand-in keeps in memory. No defaults, or an access of 0, gives PRINTER_ACCESS_USE.
BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault);
BOOL WINAPI ClosePrinter(HANDLE hPrinter);
// Level 2 only; the handle answered has PRINTER_ALL_ACCESS. The driver must be installed and the
// print processor be WinPrint; any port name is taken (there are no port monitors to ask), an empty
// one gives ERROR_UNKNOWN_PORT; a printer of the same name gives ERROR_PRINTER_ALREADY_EXISTS. No
// driver supplies a default device mode: a printer added without one has none. The local printer
// gets PRINTER_ATTRIBUTE_LOCAL. A printer added without a security descriptor has none, and its
// PRINTER_INFO_2 and PRINTER_INFO_3 answer pSecurityDescriptor NULL; one handed in (a descriptor of
// ConvertStringSecurityDescriptorToSecurityDescriptorW, else ERROR_INVALID_SECURITY_DESCR) is kept
// as its bytes and answered as a copy.
HANDLE WINAPI AddPrinterW(LPWSTR pName, DWORD Level, LPBYTE pPrinter);
// Needs DELETE (PRINTER_ALL_ACCESS has it). The printer, its jobs and its registry key go at once;
// its other handles answer ERROR_INVALID_PRINTER_NAME from then on.
BOOL WINAPI DeletePrinter(HANDLE hPrinter);
// Levels 1, 2, 3, 4 and 5; level 3 needs READ_CONTROL.
BOOL WINAPI GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
// Needs PRINTER_ACCESS_ADMINISTER (level 3: WRITE_DAC). Level 0 takes a command (PRINTER_CONTROL_SET_STATUS with the
// status itself in pPrinter); level 2 takes the record with command 0, where a NULL pDevMode or
// pSecurityDescriptor leaves that part as it is and a new pPrinterName renames the printer, its
// registry key with it; level 3 replaces the security descriptor (NULL: ERROR_INVALID_PARAMETER).
BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command);
BOOL WINAPI EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned);

// Drivers. AddPrinterDriverExW takes level 6; its files are looked for by name in the driver
// directory (or where a full path says) and copied into its version folder, which the driver then
// names (...\spool\DRIVERS\x64\3\file); a missing file gives ERROR_FILE_NOT_FOUND. A driver added
// again replaces the one installed. GetPrinterDriverW answers levels 1 and 6.
BOOL WINAPI AddPrinterDriverExW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo, DWORD dwFileCopyFlags);
BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo);
BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                              LPDWORD pcbNeeded);
BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory,
                                       DWORD cbBuf, LPDWORD pcbNeeded);

// Printer data. Reading needs PRINTER_ACCESS_USE, writing PRINTER_ACCESS_ADMINISTER (or
// PRINTER_ACCESS_MANAGE_LIMITED); a NULL or empty key of the ...Ex calls gives
// ERROR_INVALID_PARAMETER.
DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                             LPDWORD pcbNeeded);
DWORD WINAPI GetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                             LPDWORD pcbNeeded);
DWORD WINAPI GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData,
                               DWORD nSize, LPDWORD pcbNeeded);
DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData);
DWORD WINAPI SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type, LPBYTE pData,
                               DWORD cbData);
DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName);
DWORD WINAPI DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName);

// Monitors (port monitors and language monitors). AddMonitorW takes level 2; the DLL is loaded to
// see that it exports InitializePrintMonitor2 (else ERROR_PROC_NOT_FOUND, or the loader's error),
// and the monitor is kept as Windows keeps it: the key ...\Control\Print\Monitors\<name> with
// the REG_SZ value "Driver" naming the DLL. A name installed already gives
// ERROR_PRINT_MONITOR_ALREADY_INSTALLED. DeleteMonitorW removes the key (ERROR_UNKNOWN_PRINT_MONITOR
// when there is none). The stand-in's DLL name may be a full path.
//
// A GetPrinterData call (W, A or ExW on the "PrinterDriverData" key) for a value a local printer
// does not hold goes on to the language monitor that the printer's driver names (pMonitorName),
// as the spooler does: on another thread, the spooler opens the printer's port through that
// monitor's OpenPortEx (with the MONITOR2 of the port monitor whose EnumPorts lists the port),
// unless it opened it before, and asks its GetPrinterDataFromPort (ControlID 0). TRUE answers the
// bytes returned as REG_BINARY; FALSE with more bytes returned than the buffer holds answers
// ERROR_MORE_DATA and that size; any other FALSE leaves ERROR_FILE_NOT_FOUND. The port stays open
// until its printer is deleted. A GetPrinterData made from inside such a monitor call is answered
// from the printer data alone.
BOOL WINAPI AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors);
BOOL WINAPI DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName);

// Jobs. A finished job waits in its queue until SetJobW deletes it or a port monitor reports it
// sent (JOB_CONTROL_SENT_TO_PRINTER: it leaves, unless the printer keeps printed jobs); no port
// monitor takes jobs from the queue in this stand-in. SetJobW acts for the job's owner, so a
// use-only handle may change a job. A job deleted while it is still being spooled is marked
// JOB_STATUS_DELETING and leaves when its spooling ends. An unknown job id gives
// ERROR_INVALID_PARAMETER.
DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo);
BOOL WINAPI StartPagePrinter(HANDLE hPrinter);
BOOL WINAPI EndPagePrinter(HANDLE hPrinter);
BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
BOOL WINAPI EndDocPrinter(HANDLE hPrinter);
BOOL WINAPI AbortPrinter(HANDLE hPrinter);
BOOL WINAPI AddJobW(HANDLE hPrinter, DWORD Level, LPBYTE pData, DWORD cbBuf, LPDWORD pcbNeeded);
BOOL WINAPI ScheduleJob(HANDLE hPrinter, DWORD JobId);
BOOL WINAPI GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded);
BOOL WINAPI SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command);
BOOL WINAPI EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                      LPDWORD pcbNeeded, LPDWORD pcReturned);

// The names the SDK maps to the wide forms under UNICODE.
#define OpenPrinter OpenPrinterW
#define AddPrinter AddPrinterW
#define GetPrinter GetPrinterW
#define SetPrinter SetPrinterW
#define EnumPrinters EnumPrintersW
#define AddPrinterDriverEx AddPrinterDriverExW
#define AddPrinterDriver AddPrinterDriverW
#define GetPrinterDriver GetPrinterDriverW
#define GetPrinterDriverDirectory GetPrinterDriverDirectoryW
#define GetPrinterData GetPrinterDataW
#define GetPrinterDataEx GetPrinterDataExW
#define SetPrinterData SetPrinterDataW
#define SetPrinterDataEx SetPrinterDataExW
#define DeletePrinterData DeletePrinterDataW
#define DeletePrinterDataEx DeletePrinterDataExW
#define AddMonitor AddMonitorW
#define DeleteMonitor DeleteMonitorW
#define StartDocPrinter StartDocPrinterW
#define AddJob AddJobW
#define GetJob GetJobW
#define SetJob SetJobW
#define EnumJobs EnumJobsW
