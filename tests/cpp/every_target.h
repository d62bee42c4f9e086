// The kernels' tests run once on each instruction set the build has that
// this machine supports, each as the only one dispatch may choose.
#pragma once

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>
#include <string>
#include <type_traits>

// Calls check(name) (or check()) per instruction set; failures name it.
// Dispatch gets its own choice back afterwards, however the checks end.
template <class Check>
void on_every_target(const Check& check) {
    struct restore {
        ~restore() { hwy::SetSupportedTargetsForTest(0); }
    } restored;
    for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        const std::string name = hwy::TargetName(target);
        SCOPED_TRACE(name);
        if constexpr (std::is_invocable_v<const Check&, const std::string&>) check(name);
        else check();
    }
}
