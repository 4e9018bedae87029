// The records that cross the binary boundary to the printer driver's modules: the monitor
// module's two function tables and its two result records, the protocol module's table, and the
// 224-byte context record both modules receive. Each is declared here once, with its size and
// every offset checked, because the driver's modules are built elsewhere against these bytes.
//
// Every function pointer uses the Windows x64 calling convention, also on Linux, where the
// driver's modules (and our fixture modules) are built with the same attribute. A "bool" that a
// module answers is one byte.
#pragma once

#include <cstddef>

#include "platform/win32.h"

#ifdef _WIN32
#define TARVOLE_MODULE_CALL
#else
// On Linux x64 the compiler's default convention passes the first arguments in other registers
// than Windows does. Without the attribute a module would read its record pointer and sizes from
// the wrong places. Windows x64 has one standard convention for plain functions, so the macro is
// empty there.
#define TARVOLE_MODULE_CALL __attribute__((ms_abi))
#endif

// Declared ahead because the callback types take a pointer to the record, and the record in turn
// holds those callbacks.
struct DriverModuleContext;

// The callbacks through which a module reaches the port's connection.
typedef BYTE(TARVOLE_MODULE_CALL* DriverModuleWriteCallback)(DriverModuleContext* record, const void* data, DWORD size,
                                                             DWORD* written);
// The answer is a BYTE because the callee need set only the low byte of the return register; a
// wider type here would take in whatever the upper bits happen to hold.
typedef BYTE(TARVOLE_MODULE_CALL* DriverModuleReadCallback)(DriverModuleContext* record, void* buffer, DWORD size,
                                                            DWORD* read);
typedef DWORD(TARVOLE_MODULE_CALL* DriverModuleCommandCallback)(DriverModuleContext* record, DWORD id, const void* in,
                                                                void* out, DWORD outSize);
typedef DWORD(TARVOLE_MODULE_CALL* DriverModuleQueryStateCallback)(DriverModuleContext* record, DWORD mask);
// Differs from the plain command callback by the two 64-bit values, one before and one after `in`.
// The two types are not interchangeable, since the later arguments sit in other positions.
typedef DWORD(TARVOLE_MODULE_CALL* DriverModuleCommandExCallback)(DriverModuleContext* record, DWORD id, UINT64 extra1,
                                                                  const void* in, UINT64 extra2, void* out,
                                                                  DWORD outSize);

// The context record (224 bytes), zero-filled and owned by the system.
struct DriverModuleContext {
  // The record holds bare pointers, so the text must stay alive as long as a module can read it.
  const WCHAR* printerName;  // 0: a copy owned by the record's holder
  const WCHAR* portName;     // 8
  WORD connectionType;       // 16
  // Fills the gap between the two-byte type at 16 and the eight-byte field at 24. The compiler
  // would leave the same gap; naming it makes the bytes part of the declared layout.
  BYTE reserved18[6];        // 18
  UINT64 reserved24;         // 24
  UINT64 reserved32;         // 32
  void* lastCommand;         // 40: copy of the last status or query command sent
  // Belongs to lastCommand: the pointer alone does not tell how many bytes the copy has, so both
  // must change together.
  DWORD lastCommandLength;   // 48
  // Brings the 64-bit field that follows to a multiple of 8: 48 + 4 + 4 = 56.
  DWORD reserved52;          // 52
  UINT64 lastCommandExtra;   // 56: zeroed with each new command
  // 64: while a query of the port's queue is exchanged, its option text (narrow, zero-ended);
  // null otherwise.
  const char* queryText;
  // Keeps the callbacks in place: 72 + 32 = 104. A field taken out of this area must shorten it by
  // the same number of bytes.
  BYTE reserved72[32];                        // 72-103
  // The five callbacks are adjacent eight-byte pointers from 104 to 143. The module calls them by
  // offset, so their order is as binding as their signatures.
  DriverModuleWriteCallback Write;            // 104
  DriverModuleReadCallback Read;              // 112
  DriverModuleCommandCallback Command;        // 120
  DriverModuleQueryStateCallback QueryState;  // 128
  DriverModuleCommandExCallback CommandEx;    // 136
  // Reaches from the end of the callbacks to the owner: 144 + 72 = 216.
  BYTE reserved144[72];                       // 144-215
  // The callbacks are handed the record and not a C++ object; this pointer leads from one to the
  // other. It is the last field: 216 + 8 = 224.
  void* owner;                                // 216: the interface object that made the record
};
static_assert(sizeof(DriverModuleContext) == 224, "DriverModuleContext is 224 bytes");
// The size check alone would miss two fields of equal size changing places, such as the two name
// pointers, so the offsets are checked as well.
static_assert(offsetof(DriverModuleContext, printerName) == 0, "printer name at 0");
static_assert(offsetof(DriverModuleContext, portName) == 8, "port name at 8");
static_assert(offsetof(DriverModuleContext, connectionType) == 16, "connection type at 16");
static_assert(offsetof(DriverModuleContext, reserved24) == 24, "zero at 24");
static_assert(offsetof(DriverModuleContext, reserved32) == 32, "zero at 32");
static_assert(offsetof(DriverModuleContext, lastCommand) == 40, "last command at 40");
static_assert(offsetof(DriverModuleContext, lastCommandLength) == 48, "last command length at 48");
static_assert(offsetof(DriverModuleContext, lastCommandExtra) == 56, "last command extra at 56");
static_assert(offsetof(DriverModuleContext, queryText) == 64, "query text at 64");
static_assert(offsetof(DriverModuleContext, reserved72) == 72, "zero area at 72");
static_assert(offsetof(DriverModuleContext, Write) == 104, "Write at 104");
static_assert(offsetof(DriverModuleContext, Read) == 112, "Read at 112");
static_assert(offsetof(DriverModuleContext, Command) == 120, "Command at 120");
static_assert(offsetof(DriverModuleContext, QueryState) == 128, "QueryState at 128");
static_assert(offsetof(DriverModuleContext, CommandEx) == 136, "CommandEx at 136");
static_assert(offsetof(DriverModuleContext, reserved144) == 144, "zero area at 144");
static_assert(offsetof(DriverModuleContext, owner) == 216, "owner at 216");

// The version-1 monitor result (20 bytes).
enum : DWORD {
  // These three bits have the same values as their counterparts in the version-2 field mask; 0x2
  // has no name in either set.
  kMonitorResultStatus = 0x1,
  kMonitorResultBufferSize = 0x4,
  kMonitorResultFreeSpace = 0x8,
};
// The five fields have the same offsets and types as the first 20 bytes of MonitorStatusRecord.
// The shorter record has no room for the later fields, so a version-2 parser must not be given
// this one.
struct MonitorResultV1 {
  DWORD flags;       // 0
  DWORD statusCode;  // 4
  DWORD unused8;     // 8
  // The only signed field in the record; converting it to a DWORD would turn a negative value into
  // a very large one.
  INT32 bufferSize;  // 12
  DWORD freeSpace;   // 16
};
static_assert(sizeof(MonitorResultV1) == 20, "MonitorResultV1 is 20 bytes");
static_assert(offsetof(MonitorResultV1, flags) == 0, "flags at 0");
static_assert(offsetof(MonitorResultV1, statusCode) == 4, "status code at 4");
static_assert(offsetof(MonitorResultV1, bufferSize) == 12, "buffer size at 12");
static_assert(offsetof(MonitorResultV1, freeSpace) == 16, "free space at 16");

// The version-2 status record (320 bytes). The field mask tells which fields the module filled.
enum : DWORD {
  kStatusRecordStatus = 0x1,
  kStatusRecordBufferSize = 0x4,
  kStatusRecordFreeSpace = 0x8,
  // The bit for moreCodes[i] is 0x10 shifted left by i. For example moreCodes[3], at offset 20 + 3
  // * 4 = 32, has 0x10 << 3 = 0x80.
  kStatusRecordCode1 = 0x10,  // ... 0x20, 0x40, 0x80, 0x100 for the codes at 24 to 36
  kStatusRecordFirstCounter = 0x200,
  kStatusRecordSecondCounter = 0x400,
  kStatusRecordBatchCount = 0x800,
  kStatusRecordTotalCount = 0x1000,
  kStatusRecordEventName = 0x2000,
  kStatusRecordSelectedJob = 0x4000,
  // Covers bits 0x1 to 0x400, so it takes in the status, the sizes, the five codes and both
  // counters, and also the unnamed 0x2. The batch count, total count, event name and selected job
  // lie above it.
  kStatusRecordParsePreset = 0x7FF,
};
struct MonitorStatusRecord {
  DWORD fieldMask;        // 0
  DWORD statusCode;       // 4
  DWORD unused8;          // 8
  INT32 bufferSize;       // 12
  DWORD freeSpace;        // 16
  // Five DWORDs take 20 bytes, which puts firstCounter at 40.
  DWORD moreCodes[5];     // 20, 24, 28, 32, 36
  DWORD firstCounter;     // 40
  DWORD secondCounter;    // 44
  DWORD batchCount;       // 48
  DWORD totalCount;       // 52
  // Without these four bytes eventName would start at 56 instead of 60, because a char array needs
  // no alignment of its own.
  BYTE unused56[4];       // 56
  // The two texts are fixed arrays inside the record, not pointers, so they need no separate
  // freeing. Their sizes fix the end of the record: 60 + 132 = 192, and 192 + 128 = 320.
  char eventName[132];    // 60
  char selectedJob[128];  // 192
};
static_assert(sizeof(MonitorStatusRecord) == 320, "MonitorStatusRecord is 320 bytes");
static_assert(offsetof(MonitorStatusRecord, fieldMask) == 0, "field mask at 0");
static_assert(offsetof(MonitorStatusRecord, statusCode) == 4, "status code at 4");
static_assert(offsetof(MonitorStatusRecord, bufferSize) == 12, "buffer size at 12");
static_assert(offsetof(MonitorStatusRecord, freeSpace) == 16, "free space at 16");
static_assert(offsetof(MonitorStatusRecord, moreCodes) == 20, "further codes from 20");
static_assert(offsetof(MonitorStatusRecord, firstCounter) == 40, "first counter at 40");
static_assert(offsetof(MonitorStatusRecord, secondCounter) == 44, "second counter at 44");
static_assert(offsetof(MonitorStatusRecord, batchCount) == 48, "batch count at 48");
static_assert(offsetof(MonitorStatusRecord, totalCount) == 52, "total count at 52");
static_assert(offsetof(MonitorStatusRecord, eventName) == 60, "event name at 60");
static_assert(offsetof(MonitorStatusRecord, selectedJob) == 192, "selected job at 192");

// The monitor module's tables. The system allocates them zero-filled; the module fills them.
typedef BYTE(TARVOLE_MODULE_CALL* MonitorInterfaceEntry)(DWORD version, void* table);

typedef void(TARVOLE_MODULE_CALL* MonitorNotifyV2)(DriverModuleContext* record, DWORD code);
// The capabilities are 32 bits wide here and 64 bits in the protocol module's function. A module
// writing through the wrong type would overrun the caller's variable or leave its upper half
// unset.
typedef void(TARVOLE_MODULE_CALL* MonitorGetCapabilitiesV2)(DriverModuleContext* record, DWORD* caps);
typedef DWORD(TARVOLE_MODULE_CALL* MonitorGetStatusCommandV2)(DriverModuleContext* record, void* buffer, DWORD size);
typedef DWORD(TARVOLE_MODULE_CALL* MonitorParseStatusV2)(DriverModuleContext* record, const void* data, DWORD length,
                                                         MonitorStatusRecord* result);
typedef DWORD(TARVOLE_MODULE_CALL* MonitorCheckQueryReplyV2)(DriverModuleContext* record, const void* data,
                                                             DWORD length);
// Takes no reply data, unlike ParseStatus, but fills the same kind of record.
typedef BYTE(TARVOLE_MODULE_CALL* MonitorGetDirectStatusV2)(DriverModuleContext* record, MonitorStatusRecord* result);
// Shared by the monitor table of version 2, where it sits at 56, and the protocol table, where it
// sits at 40. A change to the signature affects both.
typedef DWORD(TARVOLE_MODULE_CALL* DriverModuleSmartCardCommand)(DriverModuleContext* record, const WCHAR* a,
                                                                 const WCHAR* b, DWORD number, void* buffer,
                                                                 DWORD size);
// Also used by both tables, at 64 and at 48. The output pointer comes without a size, so the
// signature gives the module no bound for what it writes there.
typedef DWORD(TARVOLE_MODULE_CALL* DriverModuleExecuteCommand)(DriverModuleContext* record, const char* text,
                                                               const void* data, DWORD size, void* out);
typedef DWORD(TARVOLE_MODULE_CALL* MonitorGetStatusPortV2)(DriverModuleContext* record, DWORD printPort);

// Notify comes before GetCapabilities here, while the protocol table has them the other way round.
// Reading one table through the other's type would call the wrong function.
struct MonitorInterfaceTableV2 {
  DWORD Version;  // 0
  DWORD padding4;
  MonitorNotifyV2 Notify;                         // 8
  MonitorGetCapabilitiesV2 GetCapabilities;       // 16
  MonitorGetStatusCommandV2 GetStatusCommand;     // 24
  MonitorParseStatusV2 ParseStatus;               // 32
  MonitorCheckQueryReplyV2 CheckQueryReply;       // 40
  MonitorGetDirectStatusV2 GetDirectStatus;       // 48
  DriverModuleSmartCardCommand SmartCardCommand;  // 56
  DriverModuleExecuteCommand ExecuteCommand;      // 64
  MonitorGetStatusPortV2 GetStatusPort;           // 72
  // Seven pointers of 8 bytes complete the table: 80 + 56 = 136. They must stay although nothing
  // is called through them, because the module fills a table of the full size.
  void* notCalled[7];                             // 80-128
};
static_assert(sizeof(MonitorInterfaceTableV2) == 136, "the version-2 table is 136 bytes");
static_assert(offsetof(MonitorInterfaceTableV2, Notify) == 8, "Notify at 8");
static_assert(offsetof(MonitorInterfaceTableV2, GetCapabilities) == 16, "GetCapabilities at 16");
static_assert(offsetof(MonitorInterfaceTableV2, GetStatusCommand) == 24, "GetStatusCommand at 24");
static_assert(offsetof(MonitorInterfaceTableV2, ParseStatus) == 32, "ParseStatus at 32");
static_assert(offsetof(MonitorInterfaceTableV2, CheckQueryReply) == 40, "CheckQueryReply at 40");
static_assert(offsetof(MonitorInterfaceTableV2, GetDirectStatus) == 48, "GetDirectStatus at 48");
static_assert(offsetof(MonitorInterfaceTableV2, SmartCardCommand) == 56, "SmartCardCommand at 56");
static_assert(offsetof(MonitorInterfaceTableV2, ExecuteCommand) == 64, "ExecuteCommand at 64");
static_assert(offsetof(MonitorInterfaceTableV2, GetStatusPort) == 72, "GetStatusPort at 72");
static_assert(offsetof(MonitorInterfaceTableV2, notCalled) == 80, "further entries from 80");

// Version 1 works with a handle instead of the context record: this function turns a printer name
// into the handle that the other version-1 functions take.
typedef UINT_PTR(TARVOLE_MODULE_CALL* MonitorOpenStatusHandleV1)(const WCHAR* printerName);
// Ends the life of a handle from OpenStatusHandle; the handle belongs to the module that gave it
// out and means nothing to another one.
typedef void(TARVOLE_MODULE_CALL* MonitorCloseStatusHandleV1)(UINT_PTR handle);
typedef void(TARVOLE_MODULE_CALL* MonitorGetCapabilitiesV1)(UINT_PTR handle, DWORD* caps);
typedef DWORD(TARVOLE_MODULE_CALL* MonitorGetStatusCommandV1)(UINT_PTR handle, UINT_PTR reserved, void* buffer,
                                                              DWORD size);
// Fills the 20-byte result, where the version-2 function of the same name fills the 320-byte
// record.
typedef DWORD(TARVOLE_MODULE_CALL* MonitorParseStatusV1)(UINT_PTR handle, UINT_PTR reserved, const void* data,
                                                         DWORD length, MonitorResultV1* result);

// Shares only the Version field and its padding with the version-2 table. At offset 24, for
// instance, this one has OpenStatusHandle and the other GetStatusCommand, so the version must be
// settled before an entry is used.
struct MonitorInterfaceTableV1 {
  DWORD Version;  // 0
  DWORD padding4;
  // The unnamed slots at 8, 16, 40 and 48 hold the named entries at their offsets; removing one
  // would shift each entry after it by 8 bytes.
  void* notCalled8;                              // 8
  void* notCalled16;                             // 16
  MonitorOpenStatusHandleV1 OpenStatusHandle;    // 24
  MonitorCloseStatusHandleV1 CloseStatusHandle;  // 32
  void* notCalled40;                             // 40
  void* notCalled48;                             // 48
  MonitorGetCapabilitiesV1 GetCapabilities;      // 56
  MonitorGetStatusCommandV1 GetStatusCommand;    // 64
  MonitorParseStatusV1 ParseStatus;              // 72
};
static_assert(sizeof(MonitorInterfaceTableV1) == 80, "the version-1 table is 80 bytes");
static_assert(offsetof(MonitorInterfaceTableV1, OpenStatusHandle) == 24, "OpenStatusHandle at 24");
static_assert(offsetof(MonitorInterfaceTableV1, CloseStatusHandle) == 32, "CloseStatusHandle at 32");
static_assert(offsetof(MonitorInterfaceTableV1, GetCapabilities) == 56, "GetCapabilities at 56");
static_assert(offsetof(MonitorInterfaceTableV1, GetStatusCommand) == 64, "GetStatusCommand at 64");
static_assert(offsetof(MonitorInterfaceTableV1, ParseStatus) == 72, "ParseStatus at 72");

// The protocol module's table, version 1 (120 bytes).
typedef BYTE(TARVOLE_MODULE_CALL* ProtocolInterfaceEntry)(DWORD version, void* table);
typedef void(TARVOLE_MODULE_CALL* ProtocolGetCapabilities)(DriverModuleContext* record, UINT64* caps);
typedef void(TARVOLE_MODULE_CALL* ProtocolNotify)(DriverModuleContext* record, DWORD code);
// Has the same parameters as DriverModuleWriteCallback but runs the other way: here the system
// calls the module, there the module calls back. ReadData mirrors the read callback in the same
// manner.
typedef BYTE(TARVOLE_MODULE_CALL* ProtocolWriteData)(DriverModuleContext* record, const void* data, DWORD size,
                                                     DWORD* written);
typedef BYTE(TARVOLE_MODULE_CALL* ProtocolReadData)(DriverModuleContext* record, void* buffer, DWORD size, DWORD* read);

// CustomPrinterInterface allocates this zero-filled and tests an entry for null before calling it,
// so a module may leave out functions it does not offer.
struct ProtocolInterfaceTable {
  DWORD Version;  // 0
  DWORD padding4;
  ProtocolGetCapabilities GetCapabilities;        // 8
  ProtocolNotify Notify;                          // 16
  ProtocolWriteData WriteData;                    // 24
  ProtocolReadData ReadData;                      // 32
  DriverModuleSmartCardCommand SmartCardCommand;  // 40
  DriverModuleExecuteCommand ExecuteCommand;      // 48
  // Eight pointers of 8 bytes fill the rest: 56 + 64 = 120. An entry that gets a name must take
  // its place from the front of this array and shorten it by one.
  void* notCalled[8];                             // 56-112
};
static_assert(sizeof(ProtocolInterfaceTable) == 120, "the protocol table is 120 bytes");
static_assert(offsetof(ProtocolInterfaceTable, GetCapabilities) == 8, "GetCapabilities at 8");
static_assert(offsetof(ProtocolInterfaceTable, Notify) == 16, "Notify at 16");
static_assert(offsetof(ProtocolInterfaceTable, WriteData) == 24, "WriteData at 24");
static_assert(offsetof(ProtocolInterfaceTable, ReadData) == 32, "ReadData at 32");
static_assert(offsetof(ProtocolInterfaceTable, SmartCardCommand) == 40, "SmartCardCommand at 40");
static_assert(offsetof(ProtocolInterfaceTable, ExecuteCommand) == 48, "ExecuteCommand at 48");
static_assert(offsetof(ProtocolInterfaceTable, notCalled) == 56, "further entries from 56");

// The status module's three functions.
typedef void*(TARVOLE_MODULE_CALL* CreateStatusLocaleContextFunction)(const WCHAR* language);
// Takes the pointer that the create function returned, so the module that allocated the context
// also frees it.
typedef void(TARVOLE_MODULE_CALL* DeleteStatusLocaleContextFunction)(void* context);
// Answers a four-byte BOOL, unlike the one-byte answers of the monitor and protocol functions.
typedef BOOL(TARVOLE_MODULE_CALL* GetStringFunction)(void* context, DWORD messageId, WCHAR* buffer, DWORD size,
                                                     DWORD* needed);
