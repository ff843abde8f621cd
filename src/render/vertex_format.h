// Game-defined vertex layouts: an ordered list of attributes, ended into an id
// with bit 24 set that travels like the built-in format ids 16, 24 and 36.
#pragma once
#include <cstdint>
#include <vector>

struct VertexAttribute {
  uint32_t offset;   // bytes into the vertex
  int type;          // 1-6 (see VertexFormat_TypeSize)
  int usage;         // 1-14, the usage codes of the shader inputs
  uint32_t elementBit;
};

// One entry of the input-element table built when a format is ended.
struct InputElement {
  int usage;          // usage code (semantic)
  int semanticIndex;  // earlier attributes with the same usage
  int components;     // 1-4
  int kind;           // 0 float, 1 unsigned normalised byte, 2 unsigned integer byte
  uint32_t offset;
};

struct VertexFormat {
  uint32_t id = 0;
  int count = 0;
  std::vector<VertexAttribute> attributes;
  std::vector<InputElement>* inputElements = nullptr;  // none until ended
  uint32_t elementMask = 0;
  uint32_t stride = 0;
  uint32_t usageMask = 0;
};

int VertexFormat_TypeSize(int type);
int VertexFormat_ComponentCount(int type);
int VertexFormat_ComponentSize(int type);

VertexFormat* VertexFormat_Get(uint32_t id);
bool VertexFormat_Exists(uint32_t id);
VertexFormat* VertexFormat_Register(VertexFormat* format);
void VertexFormat_Delete(VertexFormat* format);
void VertexFormat_AddElement(VertexFormat* format, int type, int usage, uint32_t elementBit);
void VertexFormat_SwapBytes(const VertexFormat* format, uint8_t* data, int count, int offset, int size, bool wrap);
void VertexFormat_FreeAll();
void VertexFormat_Shutdown();

void GR_D3D_BuildInputElements(VertexFormat* format);
void VertexFormat_FreeInputElements(VertexFormat* format);

// The bodies of the vertex_format_* built-ins; the interpreter's registration
// wraps them. Misuse goes to the error report with the built-in's own text.
double VertexFormat_BuiltinBegin(int argumentCount);
double VertexFormat_BuiltinEnd();  // 0 (no id) when no format was under construction
void VertexFormat_BuiltinDelete(uint32_t id);
enum VertexFormatAdder { VFA_POSITION, VFA_POSITION_3D, VFA_COLOUR, VFA_NORMAL, VFA_TEXTCOORD };
void VertexFormat_BuiltinAdd(VertexFormatAdder adder);
void VertexFormat_BuiltinAddCustom(int32_t type, int32_t usage);

// Registers the vertex_format_* built-ins (called once by the runner's
// start-up) and routes the renderer's non-fatal reports to the interpreter's.
void VertexFormat_RegisterBuiltins();
