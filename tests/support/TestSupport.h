#pragma once
// Helpers shared by the engine tests: a scratch directory made current for
// the test, and (from Helpers.h) a recorder for information messages and
// small file helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/Helpers.h"

namespace testsupport {

// A fresh directory, made the current directory for the test's lifetime.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "veilbox-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        fs::current_path(previous_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& Dir() const { return dir_; }

private:
    fs::path previous_;
    fs::path dir_;
};

}  // namespace testsupport
