# The JavaScript packages' shared module (js/zelk_common.js, CommonJS for
# the Node.js package) as the ES module the page imports: the same text
# inside, its exports as the default export.
# -DIN=js/zelk_common.js -DOUT=site/zelk_common.mjs
file(READ ${IN} body)
file(WRITE ${OUT} "// Made from js/zelk_common.js by web/module/wrap_common.cmake.\n"
                  "const module = { exports: {} };\n${body}export default module.exports;\n")
