// Per-thread alternate signal stacks, removed and freed at thread end.
#include "kova/fault/alt_stack.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace kova::fault {
namespace {

class AltStack {
  public:
    AltStack() {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
        // Room for a handler that formats nothing and for a sanitizer's report around it.
        size_ = static_cast<std::size_t>(SIGSTKSZ) * 4;
        if (size_ < 65536) size_ = 65536;
        memory_ = std::malloc(size_);
        if (!memory_) return;
        stack_t stack{};
        stack.ss_sp = memory_;
        stack.ss_size = size_;
        if (::sigaltstack(&stack, nullptr) != 0) {
            std::free(memory_);
            memory_ = nullptr;
        }
    }
    ~AltStack() {
        if (!memory_) return;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory_) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        }
        std::free(memory_);
    }
    AltStack(const AltStack&) = delete;
    AltStack& operator=(const AltStack&) = delete;

  private:
    void* memory_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

void ensureAltStack() noexcept {
    thread_local AltStack stack;
    (void)stack;
}

}  // namespace kova::fault
