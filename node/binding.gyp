# The addon, built from the tree's own list files (read by tools/gyp_list.js):
# the library's sources and libdeflate's pinned release patched as the
# library's build patches it (tools/gyp_list.js libdeflate), the front ends'
# core, and this package's src/, which sees the core through its C
# interface (core/include/zelk_core.h) alone. Each piece is compiled with
# the flags its list gives; zlib (for the packer and the diagnosis) is
# linked in statically and its symbols bound inside the addon, so it is never the
# zlib inside the node binary (another version, whose deflate output would
# differ from zelkimport encode's).
{
  'variables': {
    'zelk_defines': ['ZELKIMPORT_STATIC', 'NAPI_VERSION=8'],
  },
  'target_defaults': {
    'cflags': ['<!@(node tools/gyp_list.js words lib ZELK_OPTIMIZE)', '-fPIC'],
    'cflags_cc': ['-std=c++17', '<!@(node tools/gyp_list.js words lib ZELK_VISIBILITY_FLAGS)'],
    'cflags_cc!': ['-std=gnu++17', '-std=gnu++20'],
  },
  'targets': [
    {
      'target_name': 'zelk_libdeflate',
      'type': 'static_library',
      'sources': [
        '<!@(node tools/gyp_list.js paths lib ZELK_LIBDEFLATE_SOURCES)',
        '<!@(node tools/gyp_list.js paths core ZELK_CORE_LIBDEFLATE_SOURCES)',
      ],
      'include_dirs': ['<!(node tools/gyp_list.js libdeflate)'],
      # libdeflate's code as it is: node-gyp's -Wall -Wextra are for ours.
      'cflags_c': ['<!@(node tools/gyp_list.js words lib ZELK_LIBDEFLATE_FLAGS)', '-w'],
    },
    {
      'target_name': 'zelk_library',
      'type': 'static_library',
      'sources': ['<!@(node tools/gyp_list.js paths lib ZELK_LIB_SOURCES ZELK_LIB_SOURCES_LINUX)'],
      'include_dirs': [
        '<!(node tools/gyp_list.js root)/ZelkImport/include',
        '<!(node tools/gyp_list.js root)/ZelkImport',
        '<!(node tools/gyp_list.js libdeflate)',
      ],
      'defines': ['<@(zelk_defines)', '<!@(node tools/gyp_list.js words lib ZELK_LIB_DEFINES)'],
      'cflags_cc': ['<!@(node tools/gyp_list.js words lib ZELK_LIB_FLAGS)'],
    },
    {
      # The core keeps exceptions: the packer takes std::bad_alloc as running
      # out of memory.
      'target_name': 'zelk_core',
      'type': 'static_library',
      'sources': ['<!@(node tools/gyp_list.js paths core ZELK_CORE_SOURCES)'],
      'include_dirs': [
        '<!(node tools/gyp_list.js root)/core',
        '<!(node tools/gyp_list.js root)/ZelkImport/include',
        '<!(node tools/gyp_list.js root)/ZelkImport',
        '<!(node tools/gyp_list.js libdeflate)',
      ],
      'defines': ['<@(zelk_defines)'],
      'cflags_cc!': ['-fno-exceptions'],
      'cflags_cc': ['-fexceptions'],
    },
    {
      'target_name': 'zelkimport',
      'sources': ['<!@(node tools/gyp_list.js paths node ZELK_NODE_SOURCES)'],
      'include_dirs': ['<!(node tools/gyp_list.js root)/core/include'],
      'dependencies': [
        "<!(node -p \"require('node-addon-api').targets\"):node_addon_api_except",
        'zelk_core', 'zelk_library', 'zelk_libdeflate',
      ],
      'defines': ['<@(zelk_defines)', 'ZELK_CORE_STATIC'],
      'libraries': ['-l:libz.a', '-pthread'],
      # Only the module's entry is seen from outside; the archives' symbols,
      # zlib's among them, bind inside.
      'ldflags': ['-Wl,--exclude-libs,ALL', '-Wl,-Bsymbolic'],
    },
  ],
}
