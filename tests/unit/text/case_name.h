#pragma once
// Names the instances of a parameterised suite after the `name` field of
// their case, so a failure names the behaviour it pins. A file brings
// PrintTo into its own namespace (`using ::PrintTo;`) so that GoogleTest
// prints a failing case by that name rather than as raw bytes.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

struct CaseName {
    template <typename T>
    std::string operator()(const testing::TestParamInfo<T>& info) const
    {
        return info.param.name;
    }
};

template <typename T>
requires requires(const T& c) { c.name; }
void PrintTo(const T& c, std::ostream* os) { *os << c.name; }
