#pragma once
// Tables of cases for parameterised tests. Each case carries its `name`; a
// case's test is named after it (CaseName, letters and digits kept, every
// other character an underscore), and the case prints as its name
// (a friend PrintTo in the case), so test lists and failure messages say
// which case it is.
#include <gtest/gtest.h>

#include <string>

namespace testsupport {

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        std::string name(info.param.name);
        for (char& c : name) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')))
                c = '_';
        }
        return name;
    }
};

}  // namespace testsupport
