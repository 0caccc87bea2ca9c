// The case's arguments handed to a variadic function as values of their
// own types. The types of up to MAX_ARGUMENTS arguments make 1365 lists,
// each a call of its own; they live here, instantiated once (and built
// without optimisation), so that the targets that use them compile in
// seconds.
#include <vector>

#include "fuzz/format_model.h"

namespace fuzz {
namespace {

// Takes the argument at `index` as its type and recurses; past the last
// one (or at MAX_ARGUMENTS), makes the call.
template <class... Values>
int callFrom(VariadicCall call, void* context, const char* format,
             const std::vector<Arg>& args, size_t index, Values... values) {
  if constexpr (sizeof...(Values) < MAX_ARGUMENTS) {
    if (index < args.size()) {
      const Arg& a = args[index];
      switch (a.kind) {
        case ArgKind::Int:
          return callFrom(call, context, format, args, index + 1, values...,
                          a.i);
        case ArgKind::Unsigned:
          return callFrom(call, context, format, args, index + 1, values...,
                          a.u);
        case ArgKind::UnsignedLongLong:
          return callFrom(call, context, format, args, index + 1, values...,
                          static_cast<unsigned long long>(a.ull));
        case ArgKind::Pointer:
          return callFrom(call, context, format, args, index + 1, values...,
                          a.pointer);
      }
    }
  }
  return call(context, format, values..., static_cast<void*>(kPastTheArguments),
              static_cast<void*>(kPastTheArguments));
}

}  // namespace

int callWithArguments(VariadicCall call, void* context, const char* format,
                      const std::vector<Arg>& args) {
  return callFrom(call, context, format, args, 0);
}

}  // namespace fuzz
