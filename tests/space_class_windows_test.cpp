/*
 * space_class_windows_test.cpp - the system's space class for characters
 * above U+00FF, as the Windows build asks for it, against the fixed table the
 * Linux build answers from: the two must agree on every code unit, or one
 * packed text would decode differently on the two systems.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "lib_common.h"
#include "platform/space_table.h"

namespace {

std::string Hex(unsigned c)
{
    char buf[16];
    snprintf(buf, sizeof buf, "U+%04X", c);
    return buf;
}

/* The system's own CT_CTYPE1 answer, asked directly. */
bool SystemSpace(wchar_t c)
{
    WORD type = 0;
    if (!GetStringTypeW(CT_CTYPE1, &c, 1, &type))
        ADD_FAILURE() << "GetStringTypeW failed for " << Hex(c);
    return (type & C1_SPACE) != 0;
}

TEST(SpaceClass, SystemLibraryAndFixedTableAgreeAbove00FF)
{
    std::vector<std::string> differ;
    unsigned spaces = 0;
    for (unsigned c = 0x100; c <= 0xFFFF; ++c) {
        const ZelkUnit unit = (ZelkUnit)c;
        const bool system = SystemSpace(unit);
        const bool library = PlatformIsSpaceAbove00FF(unit);
        const bool table = FixedSpaceAbove00FF(unit);
        spaces += system;
        if (system != table || library != system)
            differ.push_back(Hex(c) + " system " + std::to_string(system) + " library " +
                             std::to_string(library) + " table " + std::to_string(table));
    }
    EXPECT_TRUE(differ.empty()) << ::testing::PrintToString(differ);
    // The table's 17 characters: a query that failed outright would give none.
    EXPECT_EQ(spaces, 17u);
}

} // namespace
