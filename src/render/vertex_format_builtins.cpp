// The vertex_format_* built-ins: thin handlers over the format table, with
// the render library's error hook pointed at the interpreter's report.
#include "render/vertex_format.h"
#include "render/render_hooks.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Connects the vertex_format_* names of game code to the format built-ins: a handler reads its
// arguments, calls the matching body and stores a result where there is one. Registration also
// routes the renderer's error hook to the interpreter, so misuse found by those bodies is reported
// there as non-fatal.
void reportNonFatal(const char* text) { Error_Report(text, false); }

void begin(RValue* result, CInstance*, CInstance*, int argc, RValue*) {
  RValue_SetReal(result, VertexFormat_BuiltinBegin(argc));
}

void end(RValue* result, CInstance*, CInstance*, int, RValue*) {
  double id = VertexFormat_BuiltinEnd();
  // Without a format under construction there is no id: the preset 0 stays.
  if (id != 0) RValue_SetReal(result, id);
}

void remove(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  VertexFormat_BuiltinDelete(Arg_GetUInt32(args, 0));
}

// One instantiation for each adder gives a plain function of the handler signature, which carries
// its choice without an extra argument.
template <VertexFormatAdder adder>
void add(RValue*, CInstance*, CInstance*, int, RValue*) {
  VertexFormat_BuiltinAdd(adder);
}

void addCustom(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 2) return;
  VertexFormat_BuiltinAddCustom(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}

}  // namespace

// The two spellings of colour and of textcoord share a handler, so misuse of
// vertex_format_add_color is reported under vertex_format_add_colour.
void VertexFormat_RegisterBuiltins() {
  g_RenderHooks.errorReport = reportNonFatal;
  Function_Add("vertex_format_begin", begin, 0);
  Function_Add("vertex_format_end", end, 0);
  Function_Add("vertex_format_delete", remove, 1);
  Function_Add("vertex_format_add_position", add<VFA_POSITION>, 0);
  Function_Add("vertex_format_add_position_3d", add<VFA_POSITION_3D>, 0);
  Function_Add("vertex_format_add_colour", add<VFA_COLOUR>, 0);
  Function_Add("vertex_format_add_color", add<VFA_COLOUR>, 0);
  Function_Add("vertex_format_add_normal", add<VFA_NORMAL>, 0);
  Function_Add("vertex_format_add_textcoord", add<VFA_TEXTCOORD>, 0);
  Function_Add("vertex_format_add_texcoord", add<VFA_TEXTCOORD>, 0);
  Function_Add("vertex_format_add_custom", addCustom, 2);
}
