// Late-bound calls on automation objects: IDispatchInvoke (the standard function "IDISPATCHINVOKE"),
// and TQvDispatchObject, a base class through which a host exposes a C++ object to scripts by member name.
//
// A host object:
//
//   class TCounter : public TQvDispatchObject {
//    public:
//     TCounter() : TQvDispatchObject("Counter") {
//       AddMethod("Add", [this](const TArgs& a, TQvVariant& r) { FValue += VarToInt32(*a[0]); VarFromInteger(r, FValue); });
//       AddProperty("Value", [this](const TArgs&, TQvVariant& r) { VarFromInteger(r, FValue); },
//                   [this](const TArgs&, const TQvVariant& v) { FValue = VarToInt32(v); });
//     }
//     int32_t FValue = 0;
//   };
//
// handed to a script as a variant (VarFromDispatch(v, new TCounter)); the object frees itself when the
// last reference goes. A member reports a failure by throwing EQvDispatchError (source and description);
// any other std::exception is reported with the object's source name and the exception's text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/variant.h"

class TQvExec;

// Calls member Name of Self (the default member when Name is empty) with the arguments Par[0..Count-1],
// as a property put when PropertySet is set (the value to set is the last argument). Raises
// EQvPlatformError: "Nil interface", "Unknown method", "<source>: <description>" for an exception the
// object reports, or the text of any other failure status.
void IDispatchInvoke(IDispatch* Self, bool PropertySet, const std::string& Name, const TQvVariant* Par,
                     uint32_t Count, TQvVariant& Result);

// The text of a failure status ("Member not found", ...).
std::string DispatchStatusText(HRESULT Status);

// Registers "IDISPATCHINVOKE" on the executor: a call handler for the declaration
// "function IDispatchInvoke(Self: IDispatch; PropertySet: Boolean; const Name: String; Par: array of variant): variant;"
void RegisterAutomation(TQvExec& Exec);

// A dispatch object (one reference added) whose default member reads the elements of a copy of the
// variant array v: what a late-bound V[i] on a variant array reaches. Setting an element through it is
// refused with an error, since the copy is not the script's variable.
IDispatch* NewVariantArrayReader(const TQvVariant& v);

// An exception a dispatch member throws to report a failure with a source and a description.
class EQvDispatchError : public std::runtime_error {
 public:
  EQvDispatchError(const std::string& Source, const std::string& Description)
      : std::runtime_error(Source + ": " + Description), FSource(Source), FDescription(Description) {}
  std::string FSource;
  std::string FDescription;
};

class TQvDispatchObject : public IDispatch {
 public:
  using TArgs = std::vector<const TQvVariant*>;  // in script order, references followed
  using TMethod = std::function<void(const TArgs& Args, TQvVariant& Result)>;
  using TGetter = std::function<void(const TArgs& Index, TQvVariant& Result)>;
  using TSetter = std::function<void(const TArgs& Index, const TQvVariant& Value)>;

  explicit TQvDispatchObject(std::string SourceName = std::string());
  virtual ~TQvDispatchObject();
  TQvDispatchObject(const TQvDispatchObject&) = delete;
  TQvDispatchObject& operator=(const TQvDispatchObject&) = delete;

  // IUnknown (the count starts at 0; the object deletes itself when Release brings it back to 0).
  HRESULT QueryInterface(const TQvGUID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  // IDispatch
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** typeInfo) override;
  HRESULT GetIDsOfNames(const TQvGUID& iid, char16_t** names, uint32_t nameCount, uint32_t locale,
                        int32_t* dispIds) override;
  HRESULT Invoke(int32_t dispId, const TQvGUID& iid, uint32_t locale, uint16_t flags, TQvDispParams* params,
                 TQvVariant* result, TQvExcepInfo* excepInfo, uint32_t* argError) override;

  // Members, found by name without regard to ASCII case; each returns the member's identifier (1, 2, ...).
  int32_t AddMethod(const std::string& Name, TMethod Method);
  int32_t AddProperty(const std::string& Name, TGetter Getter, TSetter Setter = nullptr);
  // The member that identifier 0 (an empty name) reaches.
  void SetDefaultMember(const std::string& Name);
  uint32_t RefCount() const { return FRefCount; }

 private:
  struct Member {
    std::string UpperName;
    TMethod Method;
    TGetter Getter;
    TSetter Setter;
  };
  int32_t Add(Member m);
  std::string FSourceName;
  std::vector<Member> FMembers;  // identifier = index + 1
  int32_t FDefault = -1;
  uint32_t FRefCount = 0;
};
