#include "services/platform/StackWalk.h"

#include <csignal>
#include <unwind.h>

namespace crashplatform
{
namespace
{
_Unwind_Reason_Code onFrame (_Unwind_Context* ctx, void* data)
{
    auto* walk = static_cast<RawWalk*> (data);
    if (walk->count >= RawWalk::maxFrames)
        return _URC_END_OF_STACK;
    int beforeInsn = 0;
    const uint64_t pc = (uint64_t) _Unwind_GetIPInfo (ctx, &beforeInsn);
    if (pc == 0)
        return _URC_NO_REASON; // the outermost frame's missing return address
    RawFrame& f = walk->frames[walk->count++];
    f.pc = pc;
    f.cfa = (uint64_t) _Unwind_GetCFA (ctx);
    f.exactPc = beforeInsn != 0;
    return _URC_NO_REASON;
}
} // namespace

void walkCurrentStack (RawWalk& walk) noexcept
{
    walk.count = 0;
    walk.endedAtStackEnd = false;
    const _Unwind_Reason_Code rc = _Unwind_Backtrace (&onFrame, &walk);
    walk.endedAtStackEnd = rc == _URC_END_OF_STACK && walk.count < RawWalk::maxFrames;
}

uint64_t signalTrampolineFor (int sig) noexcept
{
    struct sigaction current {};
    if (::sigaction (sig, nullptr, &current) != 0)
        return 0;
    return (uint64_t) current.sa_restorer;
}
} // namespace crashplatform
