/*
 * libdeflate_fixed_tables.c - makes (or, with --check, checks) the prebuilt
 * tables our libdeflate patch adds as lib/deflate_fixed_tables.h: the decode
 * tables of deflate's static Huffman codes, as libdeflate's own
 * build_decode_table() makes them from the patched decode results (litlen
 * 286-287 and offsets 30-31 invalid). The tables are written once, by this
 * program, and CTest checks them against the code that would build them
 * (libdeflate.fixed_tables). Built against the patched copy, whose
 * deflate_decompress.c it includes.
 */
#include <stdio.h>
#include <string.h>

#include "lib/deflate_decompress.c"

int main(int argc, char **argv)
{
	static struct libdeflate_decompressor d;
	static u32 litlen[1 << 9], offset[1 << OFFSET_TABLEBITS];
	unsigned i;
	int check = argc > 1 && strcmp(argv[1], "--check") == 0;

	for (i = 0; i < 144; i++) d.u.l.lens[i] = 8;
	for (; i < 256; i++) d.u.l.lens[i] = 9;
	for (; i < 280; i++) d.u.l.lens[i] = 7;
	for (; i < 288; i++) d.u.l.lens[i] = 8;
	for (; i < 288 + 32; i++) d.u.l.lens[i] = 5;
	if (!build_offset_decode_table(&d, 288, 32) ||
	    !build_litlen_decode_table(&d, 288, 32) || d.litlen_tablebits != 9)
		return 1;
	memcpy(litlen, d.u.litlen_decode_table, sizeof(litlen));
	memcpy(offset, d.offset_decode_table, sizeof(offset));
	if (check) {
#ifdef FIXED_LITLEN_TABLEBITS
		int ok = FIXED_LITLEN_TABLEBITS == 9 &&
			 memcmp(litlen, fixed_litlen_decode_table, sizeof(litlen)) == 0 &&
			 memcmp(offset, fixed_offset_decode_table, sizeof(offset)) == 0;
		printf("fixed tables %s build_decode_table()\n", ok ? "match" : "DIFFER FROM");
		printf("%d passed, %d failed\n", ok, !ok);
		return !ok;
#else
		printf("no precomputed tables in this tree\n");
		return 1;
#endif
	}
	printf("/*\n"
	       " * zlib-verdicts addition: decode tables of the static Huffman codes, as\n"
	       " * build_decode_table() makes them (including the invalid entries for\n"
	       " * litlen 286-287 and offsets 30-31).  A caller-owned decompressor has no\n"
	       " * tables left from an earlier call, and building these (or copying them)\n"
	       " * costs more than decoding a short stream, so they are read from here.\n"
	       " * Made by ZelkImport's tests/libdeflate_fixed_tables.c, whose --check\n"
	       " * mode checks them against build_decode_table().\n"
	       " */\n"
	       "#define FIXED_LITLEN_TABLEBITS\t9\n\n");
	printf("static const u32 fixed_litlen_decode_table[1 << FIXED_LITLEN_TABLEBITS] = {\n");
	for (i = 0; i < 512; i++)
		printf("%s0x%08x,%s", i % 6 == 0 ? "\t" : " ", litlen[i], i % 6 == 5 || i == 511 ? "\n" : "");
	printf("};\n\nstatic const u32 fixed_offset_decode_table[1 << OFFSET_TABLEBITS] = {\n");
	for (i = 0; i < 256; i++)
		printf("%s0x%08x,%s", i % 6 == 0 ? "\t" : " ", offset[i], i % 6 == 5 || i == 255 ? "\n" : "");
	printf("};\n");
	return 0;
}
