/*
 * Gives the one lazily built set of hooks that every caller shares.
 */
#include "services/ServiceHooks.h"

ServiceHooks& serviceHooks()
{
    static ServiceHooks hooks;
    return hooks;
}
