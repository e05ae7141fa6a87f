# module.mk - a database's loadable module, zelkimport.so, from its glue
# $(SRCDIR)/zelkimport.c and the library and core that zelk.mk builds; only
# what $(SRCDIR)/exports.map names leaves it. Included last by the
# Makefiles of engines that load a plain shared object (SQLite, MariaDB),
# after SRCDIR and, for the engine's own headers, ZELK_MODULE_CFLAGS.

# The engine's module and the library in it are built by one compiler, the
# one make is given.
CC ?= cc
CFLAGS ?= $(ZELK_OPTIMIZE) $(ZELK_DEBUG)
ZELK_CXX := $(CXX)
ZELK_CC := $(CC)

all: zelkimport.so

zelkimport.o: $(SRCDIR)/zelkimport.c $(ZELK_ROOT)/core/include/zelk_core.h
	$(CC) $(CFLAGS) -std=c11 -fPIC -fvisibility=hidden -Wall -Wextra $(ZELK_INCLUDES) \
	  $(ZELK_MODULE_CFLAGS) -c -o $@ $<

zelkimport.so: zelkimport.o $(ZELK_OBJS) $(SRCDIR)/exports.map
	$(CC) -shared -o $@ zelkimport.o $(ZELK_OBJS) $(ZELK_LIBS) \
	  -Wl,--version-script=$(SRCDIR)/exports.map -Wl,--no-undefined $(LDFLAGS)

clean:
	rm -rf zelk zelkimport.o zelkimport.so

.PHONY: all clean
