// The screen as a reader can look at it: the characters of every row as
// UTF-8, then the attributes of every row as two hex digits a cell.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/fake/fake_pc.h"

std::string dump_screen(const fake::FakePc& pc);

// Compares a dump with the golden file under tests/golden; with
// QUORVELLE_UPDATE_GOLDEN=1 in the environment the file is written instead.
::testing::AssertionResult matches_golden(const std::string& dump, const std::string& name);
