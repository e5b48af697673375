#pragma once

namespace shadelint {

class AstType;
class CharBuffer;
class FunctionLikeDecl;

// The IR name of a function: "_F_", the return type's code, "_", the name
// with "@" and each enclosing struct's name, "_", and the parameter codes
// joined by "_". The buffer is replaced and ends with a NUL.
void mangleFunctionName(const FunctionLikeDecl &decl, CharBuffer &buffer);
// Appends the code of a type and a NUL; a caller appending more steps back
// over the NUL first.
void mangleType(const AstType *type, CharBuffer &buffer);

} // namespace shadelint
