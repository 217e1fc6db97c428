// The operations behind opAssign, opPush, opCalc, opCompare, opNot, opNeg, opBitNot, opInc and opDec:
// assignment with conversion, arithmetic in place, comparison into a Boolean destination, and the unary
// operations. Each returns true on success; on failure the runtime error has been raised on the executor
// (ErTypeMismatch for an unsupported combination, ErDivideByZero, ErMathError, erOutofRecordRange,
// erInterfaceNotSupported, erInvalidOpcodeParameter, or erException with the message of a conversion
// that failed). No C++ exception leaves these routines.
//
// Integer arithmetic wraps in two's complement at the operand's width; division is checked before
// dividing (integer and float division by zero: ErDivideByZero); the lowest value div -1 gives the
// lowest value and mod -1 gives 0.
#pragma once

#include <cstdint>

class TQvExec;
class IUnknown;
struct TQvGUID;
class TQvTypeRec;
class TQvTypeRec_Class;

// The operation numbers are those of the instruction table (calcAdd 0 ... calcAs 10, cmpGE 0 ... cmpIs 7).

// dest := src, converted to the destination's type. A tcPointer source is followed.
bool AssignValue(TQvExec* exec, void* dest, const TQvTypeRec* destType, const void* src, const TQvTypeRec* srcType);

// dest := dest (op) src.
bool CalcValue(TQvExec* exec, void* dest, const TQvTypeRec* destType, const void* src, const TQvTypeRec* srcType,
               uint8_t op);

// dest := Boolean result of left (op) right.
bool CompareValues(TQvExec* exec, const void* left, const TQvTypeRec* leftType, const void* right,
                   const TQvTypeRec* rightType, void* dest, const TQvTypeRec* destType, uint8_t op);

// In-place unary operations.
bool NotValue(TQvExec* exec, void* value, const TQvTypeRec* type);     // opNot (logical)
bool NegValue(TQvExec* exec, void* value, const TQvTypeRec* type);     // opNeg
bool BitNotValue(TQvExec* exec, void* value, const TQvTypeRec* type);  // opBitNot
// opInc / opDec: add delta (+1 or -1) with wrap-around; tcU8..tcS32 and tcS64, else ErTypeMismatch.
bool IncValue(TQvExec* exec, void* value, const TQvTypeRec* type, int32_t delta);

// Stores a Boolean into tcU8/tcS8 (byte), tcU16/tcS16 (word), tcU32/tcS32 (32 bits) or tcVariant;
// false for any other destination (the caller raises ErTypeMismatch).
bool StoreBoolean(bool b, void* dest, const TQvTypeRec* destType);

// Object test of cmpIs and calcAs: false for a null object or without a membership test.
bool IsInstanceOfClassType(TQvExec* exec, void* object, const TQvTypeRec_Class* classType);

// The class-membership test, supplied by the runtime class importer: finds the runtime class registered
// under classType->FTypeName for this executor and tests the object against it. Null: every test is false.
using TQvInstanceTest = bool (*)(TQvExec* exec, void* object, const TQvTypeRec_Class* classType);
void SetInstanceTest(TQvInstanceTest test);

// The interface query of an assignment from an object to an interface variable, supplied by the host
// binding: stores the object's implementation of iid (with a reference added) into out and returns
// true, or returns false when the object does not implement it. Null: no object implements any.
using TQvInterfaceQuery = bool (*)(TQvExec* exec, void* object, const TQvGUID& iid, IUnknown** out);
void SetInterfaceQuery(TQvInterfaceQuery query);
