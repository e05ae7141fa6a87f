# zelk.mk - the library and the front ends' core as the database extensions
# build them in, for both extensions' Makefiles. Objects go under zelk/ in
# the directory make runs in, mirroring the source tree, so nothing is
# written into the sources and no two files of the same name meet.
#
# What is built, and with which flags, is read from the lists CMake and
# setup.py read too (ZelkImport/sources.list, core/sources.list), so a source
# or a flag is added in one place. The library is compiled as its own build
# compiles it (no exceptions, no RTTI); the core keeps
# exceptions, so the packer's allocation failures can be caught before they
# reach the engine.
#
# The inflater's C files and the packer's compressor come from the patched
# libdeflate that cmake/libdeflate.cmake makes (CMake in script mode) in
# zelk/deps/libdeflate, or the folder ZELK_LIBDEFLATE names (the CMake build
# passes its own copy); they are compiled as the CMake build compiles them.
# ZELK_LIBDEFLATE_SOURCE names libdeflate's release (a folder or a tarball)
# where the tree has none (README: Building from source).
#
# ZELK_WITH_SIMD=OFF builds the plain forms only, in the library and the
# core, as the CMake option of that name does (which passes it on here).

# Both Makefiles build `all` first, whatever the rules and dependency files
# below add.
.DEFAULT_GOAL := all

ZELK_ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST)))/../..)

include $(ZELK_ROOT)/ZelkImport/sources.list
include $(ZELK_ROOT)/core/sources.list

ZELK_WITH_SIMD ?= ON
ifeq ($(ZELK_WITH_SIMD),OFF)
ZELK_SIMD_DEFINES := $(addprefix -D,$(ZELK_NO_SIMD_DEFINES))
else ifeq ($(ZELK_WITH_SIMD),ON)
ZELK_SIMD_DEFINES :=
else
$(error ZELK_WITH_SIMD is ON or OFF, not "$(ZELK_WITH_SIMD)")
endif

ZELK_LIB_SRCS := $(addprefix $(ZELK_ROOT)/ZelkImport/,$(ZELK_LIB_SOURCES) $(ZELK_LIB_SOURCES_LINUX))
ZELK_CORE_SRCS := $(addprefix $(ZELK_ROOT)/core/,$(ZELK_CORE_SOURCES))
ZELK_LIBDEFLATE ?= zelk/deps/libdeflate
ZELK_LIBDEFLATE := $(abspath $(ZELK_LIBDEFLATE))
ZELK_CMAKE ?= cmake
ZELK_LIBDEFLATE_SRCS := $(addprefix $(ZELK_LIBDEFLATE)/,$(ZELK_LIBDEFLATE_SOURCES) \
                          $(ZELK_CORE_LIBDEFLATE_SOURCES))
ZELK_OBJS := $(patsubst $(ZELK_ROOT)/%.cpp,zelk/%.o,$(ZELK_LIB_SRCS) $(ZELK_CORE_SRCS)) \
             $(patsubst $(ZELK_LIBDEFLATE)/%.c,zelk/libdeflate/%.o,$(ZELK_LIBDEFLATE_SRCS))

ZELK_CXX ?= g++
ZELK_CC ?= gcc
# Kept apart from the optimisation level, which the lists give every build.
ZELK_DEBUG ?= -g
# What the engines' C glue needs: the core's C interface (zelk_core.h).
ZELK_INCLUDES := -I$(ZELK_ROOT)/ZelkImport/include -I$(ZELK_ROOT)/core/include
ZELK_CXX_COMMON := -std=c++17 -fPIC $(ZELK_OPTIMIZE) $(ZELK_DEBUG) $(ZELK_VISIBILITY_FLAGS) \
                   -Wall -Wextra -DZELKIMPORT_STATIC -MMD -MP $(ZELK_INCLUDES)
ZELK_LIB_CXXFLAGS := $(strip $(ZELK_CXX_COMMON) $(addprefix -D,$(ZELK_LIB_DEFINES)) \
                     $(ZELK_SIMD_DEFINES) $(ZELK_LIB_FLAGS) -I$(ZELK_ROOT)/ZelkImport \
                     -I$(ZELK_LIBDEFLATE))
ZELK_LIBDEFLATE_CFLAGS := -fPIC $(ZELK_OPTIMIZE) $(ZELK_DEBUG) $(ZELK_LIBDEFLATE_FLAGS) -MMD -MP \
                          $(ZELK_SIMD_DEFINES) -I$(ZELK_LIBDEFLATE)
ZELK_CORE_CXXFLAGS := $(strip $(ZELK_CXX_COMMON) $(ZELK_SIMD_DEFINES) -I$(ZELK_ROOT)/core \
                      -I$(ZELK_LIBDEFLATE))
# The glue sees the core's headers as the core was built.

# Make compares times, not flags: the compiler and flags of the last build
# are kept in zelk/flags, rewritten only when they change (ZELK_WITH_SIMD
# turned over in the same build tree, a new list), and every object depends
# on it, so no object built one way is linked with others built another.
# Written by a recipe, which sees ZELK_CXX as the Makefiles set it at last.
ZELK_FLAGS = $(ZELK_CXX) | $(ZELK_LIB_CXXFLAGS) | $(ZELK_CORE_CXXFLAGS) | $(ZELK_CC) | \
             $(ZELK_LIBDEFLATE_CFLAGS)
zelk/flags: zelk-flags-check
	@mkdir -p $(@D)
	@printf '%s\n' '$(ZELK_FLAGS)' | cmp -s - $@ || printf '%s\n' '$(ZELK_FLAGS)' > $@
zelk-flags-check: ;
.PHONY: zelk-flags-check

# The patched copy, made (or found up to date) before anything that reads
# it is compiled; its stamp names the source and the patches it was made
# from.
ZELK_LIBDEFLATE_PATCH_DIR := $(ZELK_ROOT)/ZelkImport/$(ZELK_LIBDEFLATE_PATCHES)
$(ZELK_LIBDEFLATE)/.zelk-stamp: $(ZELK_LIBDEFLATE_PATCH_DIR)/series $(wildcard $(ZELK_LIBDEFLATE_PATCH_DIR)/*.patch)
	$(ZELK_CMAKE) -DZELK_LIBDEFLATE_OUT=$(ZELK_LIBDEFLATE) -P $(ZELK_ROOT)/cmake/libdeflate.cmake
$(ZELK_LIBDEFLATE_SRCS): $(ZELK_LIBDEFLATE)/.zelk-stamp ;

zelk/ZelkImport/%.o: $(ZELK_ROOT)/ZelkImport/%.cpp zelk/flags | $(ZELK_LIBDEFLATE)/.zelk-stamp
	@mkdir -p $(@D)
	$(ZELK_CXX) $(ZELK_LIB_CXXFLAGS) -c -o $@ $<

zelk/libdeflate/%.o: $(ZELK_LIBDEFLATE)/%.c zelk/flags
	@mkdir -p $(@D)
	$(ZELK_CC) $(ZELK_LIBDEFLATE_CFLAGS) -c -o $@ $<

zelk/core/%.o: $(ZELK_ROOT)/core/%.cpp zelk/flags | $(ZELK_LIBDEFLATE)/.zelk-stamp
	@mkdir -p $(@D)
	$(ZELK_CXX) $(ZELK_CORE_CXXFLAGS) -c -o $@ $<

-include $(ZELK_OBJS:.o=.d)

# The C++ runtime the core and glue need, and zlib, for the final link.
ZELK_LIBS := -lstdc++ -lz
