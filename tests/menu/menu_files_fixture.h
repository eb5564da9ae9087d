// A scratch folder for the game menu's and the front end's files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "menu/tova_game_menu/tova_game_menu.h"
#include "tova_process.h"

// Names a parameterised case by its "name" field.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& p) const
    {
        return p.param.name;
    }
};

class MenuFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp_.path().empty());
        oxbow::RunOptions options;
        tova::setup_game_menu(options, dir);
    }

    std::string read(const char* name) const
    {
        std::ifstream in(dir / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const char* name, const std::string& text) const { std::ofstream(dir / name) << text; }
    bool exists(const char* name) const { return std::filesystem::exists(dir / name); }

    tova_test::TempDir tmp_;
    const std::filesystem::path dir{tmp_.path()};
};
