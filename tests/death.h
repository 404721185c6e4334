// What a death test expects on standard error, as a std::regex pattern.
// GoogleTest's own patterns are POSIX ones on Linux but a small subset of
// them on Windows, without brackets; std::regex reads them the same on both.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>

class MatchesStderr : public testing::MatcherInterface<const std::string&> {
public:
    explicit MatchesStderr(std::string pattern) : pattern_(std::move(pattern)), regex_(pattern_) {}
    bool MatchAndExplain(const std::string& text, testing::MatchResultListener*) const override {
        return std::regex_search(text, regex_);
    }
    void DescribeTo(std::ostream* os) const override { *os << "matches the pattern " << pattern_; }

private:
    std::string pattern_;
    std::regex regex_;
};

inline testing::Matcher<const std::string&> stderr_matching(const std::string& pattern) {
    return testing::Matcher<const std::string&>(new MatchesStderr(pattern));
}
