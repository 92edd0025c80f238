#pragma once
// Names the instances of a parameterised suite after the `name` field of
// their case, so a failure names the behaviour it pins.

#include <gtest/gtest.h>

#include <string>

struct CaseName {
    template <typename T>
    std::string operator()(const testing::TestParamInfo<T>& info) const
    {
        return info.param.name;
    }
};
