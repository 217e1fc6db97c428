// Helpers of the expression and folding tests: run code against a compiler whose declaration lists are
// live (inside OnUses of a compile), read one expression after some declarations, and describe the tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "compiler/compiler_impl.h"
#include "compiler/values.h"

namespace qvtest {

// Compiles a stub program; inside its OnUses("SYSTEM") the host procedure print is declared, Decls is
// read with the compiler's own section readers, and Fn runs. The compile then stops.
inline void WithCompiler(const std::string& Decls, std::function<void(TQvPascalCompiler&)> Setup,
                         std::function<void(TQvCompilerImpl&)> Fn, std::string* Messages = nullptr) {
  TQvPascalCompiler C;
  if (Setup) Setup(C);
  C.OnUses = [&](TQvPascalCompiler& S, const std::string& Unit) {
    if (Unit != "SYSTEM") return true;
    S.AddHostFunction("procedure print(const AText: AnsiString);");
    TQvCompilerImpl& I = S.Impl();
    I.FParser->LoadText(Decls);
    bool ok = true;
    while (ok && I.Tok() != tokEndOfText) {
      switch (I.Tok()) {
        case kwType: ok = I.ReadTypeSection(false); break;
        case kwVar: ok = I.ReadVarSection(nullptr); break;
        case kwConst: ok = I.ReadConstSection(); break;
        case kwProcedure:
        case kwFunction: ok = I.ReadProcedure(false, nullptr); break;
        default: ok = false; break;
      }
    }
    std::string failure;
    for (auto& m : I.FMessages) failure += m->FullText() + "\n";
    EXPECT_TRUE(ok) << "declarations failed: " << failure;
    I.FMessages.clear();
    if (ok) Fn(I);
    if (Messages) {
      Messages->clear();
      for (auto& m : I.FMessages) {
        if (!Messages->empty()) *Messages += "\n";
        *Messages += m->FullText();
      }
    }
    return false;  // ends the compile
  };
  C.CompileText("begin end.");
}

// The text of a constant's value: integers in decimal, characters as themselves (a wide character as
// "U+XXXX"), strings as UTF-8 text, floats with up to 18 significant digits, Booleans as True/False.
inline std::string ValueText(TQvCompilerImpl& I, const TQvConstValue& V) {
  char buf[64];
  if (V.ValueType == I.FBooleanType) return V.U32 ? "True" : "False";
  switch (TQvCompilerImpl::ConstBaseCode(V)) {
    case tcChar: return std::string(1, char(V.U8));
    case tcWideChar:
      std::snprintf(buf, sizeof buf, "U+%04X", unsigned(V.U16));
      return buf;
    case tcAnsiString: return V.Str;
    case tcWideString:
    case tcUnicodeString: return TQvCompilerImpl::NarrowText(V.WStr);
    case tcSingle: std::snprintf(buf, sizeof buf, "%.9g", double(V.Single)); return buf;
    case tcDouble: std::snprintf(buf, sizeof buf, "%.17g", V.Double); return buf;
    case tcExtended: std::snprintf(buf, sizeof buf, "%.18Lg", V.Extended); return buf;
    case tcCurrency: std::snprintf(buf, sizeof buf, "%.4Lf", (long double)V.Currency / 10000.0L); return buf;
    case tcSet: {
      std::string s;
      for (unsigned char b : V.Str) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
      }
      return s;
    }
    default: return std::to_string(TQvCompilerImpl::ConstOrdinalValue(V));
  }
}

// A compact picture of a tree: variables by their lower-case name with their selectors (".#n" for a
// field or constant element, "[...]" for a computed index), operators as name(left, right),
// constants by value text.
inline std::string Shape(TQvCompilerImpl& I, TQvBlockInfo* B, const TQvValue* N) {
  if (!N) return "null";
  static const char* const bin[] = {"add", "sub", "mul", "div", "mod", "shl", "shr", "and", "or", "xor",
                                    "as",  "ge",  "le",  "gt",  "lt",  "eq",  "ne",  "is",  "in"};
  static const char* const un[] = {"not", "neg", "cast"};
  switch (N->Kind) {
    case TQvValueKind::BinOp: {
      auto* b = static_cast<const TQvBinValueOp*>(N);
      return std::string(b->Op < 19 ? bin[b->Op] : "?") + "(" + Shape(I, B, b->Left.get()) + ", " +
             Shape(I, B, b->Right.get()) + ")";
    }
    case TQvValueKind::UnOp: {
      auto* u = static_cast<const TQvUnValueOp*>(N);
      return std::string(u->Op < 3 ? un[u->Op] : "?") + "(" + Shape(I, B, u->Operand.get()) + ")";
    }
    case TQvValueKind::Data: return ValueText(I, *static_cast<const TQvValueData*>(N)->Data);
    case TQvValueKind::Nil: return "nil";
    case TQvValueKind::Array: return "[" + std::to_string(static_cast<const TQvValueArray*>(N)->Items.size()) + " items]";
    case TQvValueKind::ProcNo:
    case TQvValueKind::ProcVal: return "call";
    case TQvValueKind::ProcPtr: return "@" + std::to_string(static_cast<const TQvValueProcPtr*>(N)->ProcNo);
    case TQvValueKind::Replace: return "replace";
    default: break;
  }
  std::string s;
  const int32_t no = VarNoOf(N);
  if (N->Kind == TQvValueKind::GlobalVar) s = AsciiLower(I.FVars[size_t(no)]->Name);
  else if (N->IsLocalVar() && B && B->Proc && size_t(no) < B->Proc->LocalVars.size()) s = AsciiLower(B->Proc->LocalVars[size_t(no)]->Name);
  else s = "p" + std::to_string(no);
  for (auto& sub : static_cast<const TQvValueVar*>(N)->SubItems) {
    if (sub->Kind == TQvSubKind::Number) s += ".#" + std::to_string(static_cast<const TQvSubNumber*>(sub.get())->Number);
    else s += "[" + Shape(I, B, static_cast<const TQvSubValue*>(sub.get())->IndexValue.get()) + "]";
  }
  return s;
}

struct ExprResult {
  bool Ok = false;
  std::string Messages;  // FullText lines of the messages the expression added
  std::string NodeKind;  // "Data" for a constant, else "Tree"
  uint8_t Code = 0;      // base code of the node's type
  std::string TypeName;  // upper-case name of the node's type ("#code" for an anonymous one)
  std::string Value;     // ValueText of a constant
  std::string Shape;
};

// Reads Expr with ReadExpression in the main block after Decls; Ok only when it was read completely.
inline ExprResult ReadExpr(const std::string& Decls, const std::string& Expr,
                           std::function<void(TQvPascalCompiler&)> Setup = {}) {
  ExprResult r;
  WithCompiler(
      Decls, Setup,
      [&](TQvCompilerImpl& I) {
        TQvBlockInfo* B = I.FMainBlock.get();
        I.FParser->LoadText(Expr);
        TQvValuePtr n = I.ReadExpression(B);
        if (!n) return;
        if (I.Tok() != tokEndOfText) {
          ADD_FAILURE() << "expression not read completely: " << Expr;
          return;
        }
        r.Ok = true;
        r.NodeKind = n->Kind == TQvValueKind::Data ? "Data" : "Tree";
        TQvType* t = ResolveTypeLink(I.TypeOfValue(B, n.get()));
        r.Code = t ? t->BaseType : 0;
        r.TypeName = !t ? "" : t->Name.empty() ? "#" + std::to_string(t->BaseType) : t->Name;
        if (n->Kind == TQvValueKind::Data) r.Value = ValueText(I, *static_cast<TQvValueData*>(n.get())->Data);
        r.Shape = Shape(I, B, n.get());
      },
      &r.Messages);
  return r;
}

}  // namespace qvtest
