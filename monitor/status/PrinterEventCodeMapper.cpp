/*
 * Turns printer event words into numeric message ids through a constant table that is copied once
 * into a sorted map. GetEventCodeMapper is the way in: it looks the family up in a process-wide
 * cache under the cache's lock, builds the mapper on a miss and hands out a shared pointer.
 * Callers then use Map, which searches under the mapper's own lock, so a lookup in one mapper does
 * not hold up the factory or another mapper. The VJT map is filled in its constructor, before
 * another thread can reach the object.
 */
#include "monitor/status/PrinterEventCodeMapper.h"

namespace {

// Several words may share one id, so an id cannot be turned back into a single word: 14022 stands
// for RibbonBreak, WebbingError and others. The rows are grouped by rising id, but lookups go
// through the map, so a new row works at any place. A word must appear once only, because a second
// row with the same word would replace the id of the first. The array is constant data and needs
// no run-time set-up, so static initialisers can already read it.
const PrinterEventCodeRow kVjtTable[] = {
    {"LabelStockAbsent", 14006, 0},
    {"LabelStockExhausted", 14006, 0},
    {"IntegraRibbonRemoval", 14008, 0},
    {"InkCartridgeEmpty", 14010, 0},
    {"IntegraEndOfRibbonReel", 14022, 0},
    {"IntegraRibbonBreak", 14022, 0},
    {"RibbonBreak", 14022, 0},
    {"RibbonBreakPPPI", 14022, 0},
    {"WebbingError", 14022, 0},
    {"WebbingErrorPPPI", 14022, 0},
    {"IntegraAuthenticationFailure", 14024, 0},
    {"IntegraNoPrinthead", 14024, 0},
    {"IntegraPrintheadNotConfigured", 14024, 0},
    {"IntegraPrintheadResistanceCalibrationError", 14024, 0},
    {"IntegraPrintRollerWidthRequired", 14024, 0},
    {"PrintheadPositionOpenCircuit", 14024, 0},
    {"PrintheadPositionShortToGround", 14024, 0},
    {"PrintheadPositionTemperatureShutdown", 14024, 0},
    {"IntegraPrintheadOverTemperature", 14056, 0},
    {"PrintheadOverTemperature", 14056, 0},
    {"LabelBreak", 14059, 0},
    {"ASArmNotReady", 14061, 0},
    {"ASCylInNotDetected", 14061, 0},
    {"ASIgnoredApplyWarning", 14061, 0},
    {"ASReadySensorDetected", 14061, 0},
    {"FOPArmNotReady", 14061, 0},
    {"FOPArmOutWarning", 14061, 0},
    {"FOPCylinderPositionError", 14061, 0},
    {"FOPCylInNotDetected", 14061, 0},
    {"FOPCylReadyObstruction", 14061, 0},
    {"TampCylinderPositionError", 14061, 0},
    {"TampPadSenseDetected", 14061, 0},
    {"PowerFailure", 14065, 0},
    {"SDCardCapacityFull", 14069, 0},
    {"LabelStockLow", 14070, 0},
    {"IntegraLowRibbon", 14071, 0},
    {"LowRibbon", 14071, 0},
    {"LowRibbonPPPI", 14071, 0},
    {"InkCartridgeLow", 14073, 0},
    {"RTCDeviceError", 14077, 0},
    {"IntegraIncorrectPrintRegistration", 14160, 0},
    {"LocalPHDAbsent", 14163, 0},
    {"IntegraThermistorFault", 14165, 0},
    {"ThermistorFault", 14165, 0},
    {"ThermistorFaultPPPI", 14165, 0},
    {"ThermistorShortCircuitFault", 14165, 0},
    {"ThermistorOpenCircuitFault", 14165, 0},
    {"CalibrationFeedRequired", 14170, 0},
    {"InkCartridgeExpired", 14192, 0},
    {"MakeupCartridgeLow", 14196, 0},
    {"ProtocolError", 14214, 0},
    {"CommunicationsError", 14215, 0},
    {"APLFormatError", 14216, 0},
    {"APLMissingFile", 14216, 0},
    {"APLParserError", 14216, 0},
    {"IntegraPrintheadVoltsOutOfRange", 14217, 0},
    {"IntegraPrintheadPosition", 14219, 0},
    {"IntegraResolutionMismatch", 14220, 0},
    {"PrintheadWidthChanged", 14221, 0},
    {"PrintheadVoltsFault", 14222, 0},
    {"PrintheadVoltsOutOfRange", 14222, 0},
    {"SetPrintheadResistance", 14223, 0},
    {"GapSensorCalibration", 14224, 0},
    {"IntegraMotorVoltsOutOfRange", 14225, 0},
    {"IntegraLabelCreep", 14226, 0},
    {"IntegraLabelEncoder", 14226, 0},
    {"IntegraLabelFeed", 14226, 0},
    {"SupplySensor", 14227, 0},
    {"IntegraRibbonSensorError", 14228, 0},
    {"IntegraRibbonCalibrationFailed", 14229, 0},
    {"IntegraRibbonDriveOpenCircuit", 14230, 0},
    {"IntegraRibbonDriveShortToGround", 14230, 0},
    {"IntegraRibbonDriveTemperatureShutdown", 14230, 0},
    {"IntegraRibbonPathInterference", 14230, 0},
    {"IntegraRibbonPullThrough", 14230, 0},
    {"RibbonMotorCharacterizationRequired", 14231, 0},
    {"RewindCalibration", 14232, 0},
    {"CrashStop", 14233, 0},
    {"DancingArmPosition", 14233, 0},
    {"SlotSensorDetection", 14233, 0},
    {"BrakeControlOpenCircuit", 14234, 0},
    {"BrakeControlShortToGround", 14234, 0},
    {"BrakeControlTemperatureShutdown", 14234, 0},
    {"BarcodesToVerifyQueueEmpty", 14235, 0},
    {"ConsecutiveNoReads", 14236, 0},
    {"ConsecutiveWrongReads", 14236, 0},
    {"DriverImageSwitchFailed", 14237, 0},
    {"ImageSwitchFailed", 14237, 0},
    {"ImageUpdateFailure", 14238, 0},
    {"AvoidanceDateHit", 14239, 0},
    {"CorruptRecordData", 14239, 0},
    {"CyclicSourceFieldReference", 14239, 0},
    {"MissingSourceField", 14239, 0},
    {"MultipleTransmissionFields", 14239, 0},
    {"NoDrawingSupport", 14239, 0},
    {"NoParagraphSupport", 14239, 0},
    {"NoPriceFieldSupport", 14239, 0},
    {"NoTransmittedFieldSupport", 14239, 0},
    {"NotSupportedLineSetupFile", 14239, 0},
    {"IntegraIgnoredPrints", 14240, 0},
    {"Abort", 14241, 0},
    {"ExternalError", 14242, 0},
    {"IntegraEmergencyStop", 14243, 0},
    {"IntegraPrintCycleError", 14244, 0},
    {"PrintCycleError", 14244, 0},
    {"PrintCycleFailure", 14244, 0},
    {"LoggingSpaceCFRLimit", 14245, 0},
    {"LoginAttemptsExceeded", 14245, 0},
    {"LogSaveFailed", 14245, 0},
    {"LogSpaceExhausted", 14245, 0},
    {"MasterAbsent", 14246, 0},
    {"NoLineSelectedFault", 14247, 0},
    {"PrintLimitReached", 14248, 0},
    {"PrintQueueOverFlow", 14249, 0},
    {"StatusUpdateFailure", 14250, 0},
    {"TampNoProductDetected", 14251, 0},
    {"ProductionDisabledFault", 14252, 0},
    {"CountExpired", 14253, 0},
    {"CheckSetup", 14254, 0},
    {"CalibrationFailedPPPI", 14255, 0},
    {"HeadCrash", 14256, 0},
    {"HeadCrashPPPI", 14256, 0},
    {"MotorVoltsOutOfRange", 14257, 0},
    {"PerformMotorCalibration", 14258, 0},
    {"PerformMotorCalibrationPPPI", 14258, 0},
    {"MotorCalibrationOffset", 14259, 0},
    {"OpticalCalibrationDirty", 14260, 0},
    {"OpticalCalibrationDirtyPPPI", 14260, 0},
    {"ZeroProductException", 14261, 0},
    {"ZeroSpeedException", 14262, 0},
    {"FlatBattery", 14263, 0},
    {"TimeInvalid", 14264, 0},
    {"SDCardWriteError", 14265, 0},
    {"AppID23ShouldContainLengthDigit", 14266, 0},
    {"AppIDIsNotNumeric", 14266, 0},
    {"BarcodeContainsInvalidCharacters", 14266, 0},
    {"DMBarcodeDataTooLong", 14266, 0},
    {"DMBarcodeEncodeFailure", 14266, 0},
    {"EanDataLongerThan48Chars", 14266, 0},
    {"EanFieldHasInvalidLength", 14266, 0},
    {"EanFieldValueIsOutOfRange", 14266, 0},
    {"EanNotEnoughCharsForNextAppID", 14266, 0},
    {"EanOver165mm", 14266, 0},
    {"PDF417TooMuchDataForRows", 14266, 0},
    {"QRBarcodeDataTooLong", 14266, 0},
    {"ShouldContainDecimalPointSpecifier", 14266, 0},
    {"VariableLenFieldShouldNotBeTerminated", 14266, 0},
    {"BarcodeHeightIncorrect", 14267, 0},
    {"BarcodeLengthIncorrect", 14267, 0},
    {"DMBarcodeECCInvalid", 14267, 0},
    {"DMBarcodeUndefinedID", 14267, 0},
    {"InvalidNumberOfPDF417Columns", 14267, 0},
    {"InvalidNumberOfPDF417Rows", 14267, 0},
    {"BarcodeInvalidCheckDigit", 14268, 0},
    {"EanFieldInvalidOrMissingCheckDigit", 14268, 0},
    {"BarcodeOverrunsImageBounds", 14269, 0},
    {"BarcodeSymbologyNotInstalled", 14270, 0},
    {"DMBarcodeDesignUnimplemented", 14271, 0},
    {"DMBarcodeSizeInvalid", 14272, 0},
    {"InvalidChecksumData", 14273, 0},
    {"InvalidUserConcession", 14274, 0},
    {"NoChainedDateSupport", 14274, 0},
    {"NoDateRoundingSupport", 14274, 0},
    {"InvalidGlobalCountValue", 14275, 0},
    {"NoCounterSupport", 14275, 0},
    {"DuplicateFieldNames", 14276, 0},
    {"FailedToRenderLogo", 14277, 0},
    {"GraphicsComponentNotInstalled", 14277, 0},
    {"NoLogoSupport", 14277, 0},
    {"InkSystemHumidityStatus", 14278, 0},
    {"CiffImportFailed", 14279, 0},
    {"FNFCouldNotLoadCiff", 14279, 0},
    {"JobLoadFailed", 14279, 0},
    {"FontLoadFailed", 14280, 0},
    {"CorruptedFileDetected", 14281, 0},
    {"CannotSetOrientation", 14282, 0},
    {"InvalidJobFile", 14283, 0},
    {"DataFileComplete", 14284, 0},
    {"DataFileMissing", 14285, 0},
    {"MakeupCartridgeExpired", 14286, 0},
    {"SDCardCapacity", 14287, 0},
    {"AirPumpStalled", 14288, 0},
    {"InkPumpDriveNearMax", 14289, 0},
    {"InkPumpPressureLow", 14290, 0},
    {"InkPumpStalled", 14291, 0},
    {"InkPumpWarning", 14292, 0},
    {"InkPumpFault", 14293, 0},
    {"MakeupTankLevelHigh", 14294, 0},
    {"MakeupTankLevelLow", 14295, 0},
    {"MakeupTankEmpty", 14296, 0},
    {"MakeupTankEmptyFault", 14296, 0},
    {"MakeupTankLevelError", 14297, 0},
    {"MakeupTankOutOfRangeError", 14298, 0},
    {"MixerTankLevelHigh", 14299, 0},
    {"MixerTankLevelLow", 14300, 0},
    {"MixerTankEmpty", 14301, 0},
    {"MixerTankEmptyFault", 14301, 0},
    {"MixerTankLevelError", 14302, 0},
    {"MixerTankTemperatureError", 14303, 0},
    {"MixerTankOutOfRangeError", 14304, 0},
};

// The factory's cache. Built before any thread of the library runs; destroyed at process exit.
struct MapperCache {
  // Guards the list of mappers, not their contents; each mapper has a lock of its own for those.
  // Search, build and insert in GetEventCodeMapper all happen while this one is held.
  OCriticalSection lock;
  std::map<OString, std::shared_ptr<PrinterEventCodeMapper>, OStringCompareLess> mappers;
};

// A function-local static is built on the first call, so code that runs during the static
// initialisation of another source file still gets a finished cache, not one whose constructor has
// yet to run.
MapperCache& Cache() {
  static MapperCache cache;
  return cache;
}

// Made by a static initialiser, so the first two ports never race to build the cache.
[[maybe_unused]] MapperCache& g_cacheAtLoad = Cache();

}  // namespace

// Gives the rows directly, past the map and its lock, which constant data does not need. The
// pointer refers to static storage: it stays valid for the life of the process and must not be
// freed.
const PrinterEventCodeRow* GetVjtEventCodeTable(int* count) {
  // Worked out from the array itself, so adding or removing a row needs no change here. A caller
  // that wants only the rows passes null.
  if (count != nullptr) *count = static_cast<int>(sizeof kVjtTable / sizeof kVjtTable[0]);
  return kVjtTable;
}

// Must not lock through GetLock: when this body runs, the derived part and its m_lock are already
// destroyed, and GetLock is pure virtual at this level. The last owner has let go by then, so no
// other thread should be inside Map.
PrinterEventCodeMapper::~PrinterEventCodeMapper() { m_map.clear(); }

bool PrinterEventCodeMapper::Map(const OString& word, DWORD* id) {
  // The lock comes from the derived class, so this one body can serve any family. It is held until
  // the return, which also covers reading the id through the iterator.
  OSynchronizerLock hold(GetLock());
  auto found = m_map.find(word);
  if (found == m_map.end()) return false;
  // A null id turns the call into a plain test of whether the word is known.
  if (id != nullptr) *id = found->second;
  return true;
}

PrinterEventCodeMapper_VJT::PrinterEventCodeMapper_VJT() {
  // Assigning through operator[] overwrites an existing entry, so of two rows with the same word
  // the later one would win and GetCount would fall below the number of rows. The zero column is
  // not read.
  for (const PrinterEventCodeRow& row : kVjtTable) m_map[OString(row.word)] = row.messageId;
}

PrinterEventCodeMapper_VJT::~PrinterEventCodeMapper_VJT() {}

std::shared_ptr<PrinterEventCodeMapper> GetEventCodeMapper(const OString& family) {
  MapperCache& cache = Cache();
  // One hold covers both search and insert. If it were released between them, two ports asking for
  // the same new family could both miss and build a mapper each, and would then not share one.
  OSynchronizerLock hold(cache.lock);
  // The key is compared with case, while the family test below ignores it. "Vjt" therefore misses
  // on its first call, passes the test and is stored under its own spelling; the next call with
  // "Vjt" ends here.
  auto found = cache.mappers.find(family);
  if (found != cache.mappers.end()) return found->second;
  // An unknown family leaves no entry in the cache, so each such call comes this far again. The
  // caller must test the result before using it.
  if (family.CompareNoCase(OString("VJT")) != 0) return nullptr;
  std::shared_ptr<PrinterEventCodeMapper> mapper = std::make_shared<PrinterEventCodeMapper_VJT>();
  // The cache's own reference keeps the mapper alive after the last port lets go of it. The entry
  // is made only after construction has succeeded, so an exception there leaves no empty pointer
  // behind.
  cache.mappers[family] = mapper;
  return mapper;
}
