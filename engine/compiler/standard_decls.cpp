// The standard procedures, constants, types and interfaces that every compile declares after the
// standard types and before the host's OnUses handler runs.
#include <string>

#include "compiler/compiler_impl.h"
#include "compiler/host_records.h"

namespace {

// The standard procedures in registration order, read with the plain syntax. An entry with
// untyped parameters names them in Extra: "name:mode" for an untyped parameter, "name:mode:S32"
// for a parameter of the tcS32 base type.
struct TStdProc {
  const char* Decl;
  // Up to two parameters, with null for an unused place. "count:0:S32" reads as the name count,
  // mode 0 and type tcS32; the digit is the numeric value of the parameter mode.
  const char* Extra[2];
};

// AddRegProc cannot read untyped parameters, so rows such as Length and Inc give a heading without
// a parameter list and supply the parameters through Extra. A row that cannot be read throws and
// ends the registration.
constexpr TStdProc kStandardProcs[] = {
    {"function IntToStr(i: Int64): String;", {}},
    {"function StrToInt(s: String): Longint;", {}},
    {"function StrToIntDef(s: String; def: Longint): Longint;", {}},
    {"function Copy(s: AnyString; iFrom, iCount: Longint): AnyString;", {}},
    {"function Pos(SubStr, S: AnyString): Longint;", {}},
    {"procedure Delete(var s: AnyString; ifrom, icount: Longint);", {}},
    {"procedure Insert(s: AnyString; var s2: AnyString; iPos: Longint);", {}},
    {"function GetArrayLength: integer;", {"arr:2"}},
    {"procedure SetArrayLength;", {"arr:2", "count:0:S32"}},
    {"Function StrGet(var S : String; I : Integer) : Char;", {}},
    {"Function StrGet2(S : String; I : Integer) : Char;", {}},
    {"procedure StrSet(c : Char; I : Integer; var s : String);", {}},
    {"Function WStrGet(var S : AnyString; I : Integer) : WideChar;", {}},
    {"procedure WStrSet(c : AnyString; I : Integer; var s : AnyString);", {}},
    {"Function AnsiUppercase(s : String) : String;", {}},
    {"Function AnsiLowercase(s : String) : String;", {}},
    {"Function Uppercase(s : AnyString) : AnyString;", {}},
    {"Function Lowercase(s : AnyString) : AnyString;", {}},
    {"Function Trim(s : AnyString) : AnyString;", {}},
    {"function Length: Integer;", {"s:0"}},
    {"procedure SetLength;", {"s:2", "NewLength:0:S32"}},
    {"function Low: Int64;", {"x:0"}},
    {"function High: Int64;", {"x:0"}},
    {"procedure Dec;", {"x:2"}},
    {"procedure Inc;", {"x:2"}},
    {"Function Sin(e : Extended) : Extended;", {}},
    {"Function Cos(e : Extended) : Extended;", {}},
    {"Function Sqrt(e : Extended) : Extended;", {}},
    {"Function Round(e : Extended) : Longint;", {}},
    {"Function Trunc(e : Extended) : Longint;", {}},
    {"Function Int(e : Extended) : Extended;", {}},
    {"Function Pi : Extended;", {}},
    {"Function Abs(e : Extended) : Extended;", {}},
    {"function StrToFloat(s: String): Extended;", {}},
    {"Function FloatToStr(e : Extended) : String;", {}},
    {"Function Padl(s : AnyString;I : longInt) : AnyString;", {}},
    {"Function Padr(s : AnyString;I : longInt) : AnyString;", {}},
    {"Function Padz(s : AnyString;I : longInt) : AnyString;", {}},
    {"Function Replicate(c : char;I : longInt) : String;", {}},
    {"Function StringOfChar(c : char;I : longInt) : String;", {}},
};

struct TVarConst {
  const char* Name;
  uint16_t Value;
};
// Each row carries its own value, so the order is free, but every value has to fit the 16 bits of
// a Word.
constexpr TVarConst kVarConstants[] = {
    {"varEmpty", 0},     {"varNull", 1},       {"varSmallInt", 2}, {"varInteger", 3},  {"varSingle", 4},
    {"varDouble", 5},    {"varCurrency", 6},   {"varDate", 7},     {"varOleStr", 8},   {"varDispatch", 9},
    {"varError", 10},    {"varBoolean", 11},   {"varVariant", 12}, {"varUnknown", 13}, {"varShortInt", 16},
    {"varByte", 17},     {"varWord", 18},      {"varLongWord", 19}, {"varInt64", 20},  {"varStrArg", 72},
    {"varAny", 257},     {"varString", 256},   {"varTypeMask", 4095}, {"varArray", 8192},
    {"varByRef", 16384}, {"varUString", 258},
};

// The last row returns TVarType, so that type has to be declared before these are read.
constexpr const char* kVariantFunctions[] = {
    "function Unassigned: Variant;",
    "function VarIsEmpty(const V: Variant): Boolean;",
    "function Null: Variant;",
    "function VarIsNull(const V: Variant): Boolean;",
    "function VarType(const V: Variant): TVarType;",
};

// The position of a name is its ordinal: ErNoError is 0, erCannotImport is 1 and erCustomError is
// 24. A name inserted in the middle shifts all the later ones.
constexpr const char* kExceptionEnum =
    "(ErNoError, erCannotImport, erInvalidType, ErInternalError, erInvalidHeader, erInvalidOpcode, "
    "erInvalidOpcodeParameter, erNoMainProc, erOutOfGlobalVarsRange, erOutOfProcRange, ErOutOfRange, "
    "erOutOfStackRange, ErTypeMismatch, erUnexpectedEof, erVersionError, ErDivideByZero, ErMathError,"
    "erCouldNotCallProc, erOutofRecordRange, erOutOfMemory, erException, erNullPointerException, "
    "erNullVariantError, erInterfaceNotSupported, erCustomError)";

// Several rows name TOxException, and a declaration with an unknown type is refused, so the
// enumeration must be added first.
constexpr const char* kErrorProcs[] = {
    "procedure RaiseLastException;",
    "procedure RaiseException(Ex: TOxException; Param: String);",
    "function ExceptionType: TOxException;",
    "function ExceptionParam: String;",
    "function ExceptionProc: Cardinal;",
    "function ExceptionPos: Cardinal;",
    "function ExceptionToString(er: TOxException; Param: String): String;",
    "function StrToInt64(s: String): int64;",
    "function Int64ToStr(i: Int64): String;",
};

// The GUID {D1-D2-D3-D4a-D4b} in its binary layout.
TQvGuidBytes MakeGuid(uint32_t D1, uint16_t D2, uint16_t D3, const uint8_t (&D4)[8]) {
  // The first three fields are stored low byte first and the last eight bytes in written order. A
  // D1 of 0x00020400 becomes 00 04 02 00.
  TQvGuidBytes g{};
  for (int i = 0; i < 4; ++i) g[size_t(i)] = uint8_t(D1 >> (8 * i));
  g[4] = uint8_t(D2);
  g[5] = uint8_t(D2 >> 8);
  g[6] = uint8_t(D3);
  g[7] = uint8_t(D3 >> 8);
  for (int i = 0; i < 8; ++i) g[size_t(8 + i)] = D4[i];
  return g;
}

}  // namespace

// The order of the steps matters because a declaration is read at once and the types it names must
// already exist: TVarType comes before the variant functions, TOxException before the exception
// routines and IDispatch before IDispatchInvoke. A declaration that cannot be read throws, so the
// later steps do not run.
void TQvCompilerImpl::AddStandardDeclarations() {
  // Internal procedures: the written name stays, the binding name changes.
  SetBindingName(AddRegProc("function Assigned(I: Longint): Boolean;"), "!ASSIGNED");
  // Both helpers are written as _T, and only their binding names tell the setter from the getter.
  // FindProcNo compares binding names, so looking up "_T" does not find either of them.
  SetBindingName(AddRegProc("procedure _T(Name: tbtString; v: Variant);"), "!NOTIFICATIONVARIANTSET");
  SetBindingName(AddRegProc("function _T(Name: tbtString): Variant;"), "!NOTIFICATIONVARIANTGET");

  // Standard procedures; untyped parameters are appended after reading.
  auto appendParams = [this](TQvRegProc* rp, const char* const (&Extra)[2]) {
    // Tells whether a parameter was added, so that rows without extras keep the call string they
    // already have.
    bool any = false;
    for (const char* e : Extra) {
      if (!e) continue;
      std::string entry = e;
      size_t c1 = entry.find(':');
      std::string name = entry.substr(0, c1);
      std::string rest = entry.substr(c1 + 1);
      TQvParameterDecl* pd = rp->Decl.AddParam();
      pd->SourceName = name;
      pd->Name = AsciiUpper(name);
      // The character after the first colon is the mode, as a single digit.
      pd->Mode = uint8_t(rest[0] - '0');
      // Only the presence of more text is tested; whatever follows the digit selects tcS32.
      // Without it the type stays unset and the parameter is untyped.
      if (rest.size() > 1) pd->ParamType = BaseTypeOf(tcS32);
      any = true;
    }
    // AddRegProc built the call string before these parameters existed. For SetArrayLength it held
    // one byte, for the missing result, and now needs three.
    if (any) rp->CallDecl = PlainCallDecl(rp->Decl);
  };
  for (const auto& sp : kStandardProcs) appendParams(AddRegProc(sp.Decl), sp.Extra);

  // Variant type codes.
  AddTypeByDeclaration("TVarType", "Word");
  // The value goes into U16, the field that PutTypedConst also reads for 16-bit types. An unknown
  // type name would throw before the pointer is used.
  for (const auto& vc : kVarConstants) AddConstantByTypeName(vc.Name, "Word")->Value->U16 = vc.Value;
  for (const char* f : kVariantFunctions) AddHostFunction(f);

  // The runtime error kinds as a script enumeration, and the exception routines.
  AddTypeByDeclaration("TOxException", kExceptionEnum);
  for (const char* p : kErrorProcs) AddRegProc(p);
  TQvRegProc* sizeOf = AddRegProc("function SizeOf: Longint;");
  // SizeOf takes data of any type, so its parameter is added here as an untyped one, as in the
  // table rows with Extra.
  appendParams(sizeOf, {"Data:0", nullptr});

  // The standard interfaces.
  const uint8_t ole[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  TQvInterface* unknown = AddInterface(nullptr, MakeGuid(0, 0, 0, ole), "IUnknown");
  // One slot for each of the COM base methods QueryInterface, AddRef and Release.
  for (int i = 0; i < 3; ++i) unknown->AddInterfaceSlot();
  // Has the same identifier as IUnknown but no parent, so it needs three slots of its own.
  TQvInterface* iinterface = AddInterface(nullptr, MakeGuid(0, 0, 0, ole), "IInterface");
  for (int i = 0; i < 3; ++i) iinterface->AddInterfaceSlot();
  // Built on IUnknown, so only the four methods that IDispatch adds get slots here.
  TQvInterface* dispatch = AddInterface(unknown, MakeGuid(0x00020400, 0, 0, ole), "IDispatch");
  for (int i = 0; i < 4; ++i) dispatch->AddInterfaceSlot();
  // With the mark set, WriteOutput stores the type's name in the container if the type is used.
  if (TQvType* t = FindType("IDispatch")) t->ExportName = true;

  // The dispatcher of late-bound calls on variants.
  AddHostFunction(
      "function IDispatchInvoke(Self: IDispatch; PropertySet: Boolean; const Name: String; Par: array of "
      "variant): variant;");
}
