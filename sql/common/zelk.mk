# zelk.mk - the library's code as the database extensions build it in, for
# both extensions' Makefiles. Objects go under zelk/ in the directory make
# runs in, mirroring the source tree, so nothing is written into the sources
# and no two files of the same name meet.
#
# The library's files are compiled as its static archive is (no exceptions,
# no RTTI, hidden symbols, position-independent); the packer and the shared
# glue are ordinary C++, so the packer's allocation failures can be caught
# before they reach the engine.

ZELK_ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST)))/../..)

ZELK_LIB_SRCS := $(filter-out %/dll_main.cpp,$(wildcard $(ZELK_ROOT)/ZelkImport/*.cpp)) \
                 $(wildcard $(ZELK_ROOT)/ZelkImport/x86/*.cpp) \
                 $(ZELK_ROOT)/ZelkImport/platform/linux.cpp
ZELK_GLUE_SRCS := $(ZELK_ROOT)/encoder/pack.cpp $(ZELK_ROOT)/sql/common/zelk_sql.cpp
ZELK_OBJS := $(patsubst $(ZELK_ROOT)/%.cpp,zelk/%.o,$(ZELK_LIB_SRCS) $(ZELK_GLUE_SRCS))

ZELK_CXX ?= g++
ZELK_OPT ?= -O3 -g
ZELK_INCLUDES := -I$(ZELK_ROOT)/ZelkImport/include -I$(ZELK_ROOT)/encoder -I$(ZELK_ROOT)/sql/common
ZELK_CXX_COMMON := -std=c++17 -fPIC -fvisibility=hidden -fvisibility-inlines-hidden \
                   -Wall -Wextra -DZELKIMPORT_STATIC -MMD -MP $(ZELK_INCLUDES)

zelk/ZelkImport/%.o: $(ZELK_ROOT)/ZelkImport/%.cpp
	@mkdir -p $(@D)
	$(ZELK_CXX) $(ZELK_OPT) $(ZELK_CXX_COMMON) -DZELKIMPORT_BUILDING -fno-exceptions -fno-rtti \
	  -I$(ZELK_ROOT)/ZelkImport -c -o $@ $<

zelk/encoder/%.o: $(ZELK_ROOT)/encoder/%.cpp
	@mkdir -p $(@D)
	$(ZELK_CXX) $(ZELK_OPT) $(ZELK_CXX_COMMON) -c -o $@ $<

zelk/sql/common/%.o: $(ZELK_ROOT)/sql/common/%.cpp
	@mkdir -p $(@D)
	$(ZELK_CXX) $(ZELK_OPT) $(ZELK_CXX_COMMON) -c -o $@ $<

# Both Makefiles build `all` first, whatever the dependency files add.
.DEFAULT_GOAL := all
-include $(ZELK_OBJS:.o=.d)

# The C++ runtime the packer and glue need, and zlib, for the final link.
ZELK_LIBS := -lstdc++ -lz
