// The component runtime as a shared library for client programs built outside this project
// (libkova-com): the runtime's own objects are linked in whole, so this file only gives the
// library a translation unit of its own.
namespace kova::com::detail {
extern const char kSharedRuntime[] = "kova-com";
}  // namespace kova::com::detail
