// The one pending script exception: handler records per call frame, the
// unwinding that finds a handler across nested calls and interpreter
// entries, the uncaught report, error objects, the throwers and the seven
// Error constructors with their prototypes.
#include <cstring>
#include <string>

#include "base/mem_alloc.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/vm_calls.h"

namespace {

// One hooked handler, in a singly linked list whose head, the innermost handler, sits in the call
// frame's record. Offsets count bytes into the code, and -1 means that the part is absent.
// JS_TryHook allocates records; JS_TryUnhook or JS_FreeTryRecords deletes them.
struct TryHandler {
  TryHandler* next;
  int32_t catchOffset;
  int32_t finallyOffset;
};

// The value is held twice because a finally block may have to throw it on: pending must outlast
// the copy given to the handling entry. exceptionPending stays true while a handler runs, until
// JS_FinishCatch or a reset.
struct ExceptionState {
  RValue pending{};          // the thrown value
  RValue handedOver{};       // the copy the handling entry takes onto its stack
  bool exceptionPending = false;
  bool reporting = false;    // an uncaught report is being made
};
ExceptionState s_state;

// The values index the name, prototype, handler and constructor tables, so all must keep this
// order. kError has to stay first, since JS_InitError links the other prototypes to its prototype.
enum ErrorKind { kError, kEvalError, kRangeError, kReferenceError, kSyntaxError, kTypeError, kURIError, kErrorKinds };
const char* const kErrorNames[kErrorKinds] = {"Error",       "EvalError", "RangeError", "ReferenceError",
                                              "SyntaxError", "TypeError", "URIError"};
QBObjectBase* s_prototypes[kErrorKinds] = {};

VMCallFrame* headerOf(VMFrame* frame) {
  // Calls are completed before callFrame is read, so the pointer returned is the one in force
  // afterwards.
  VM_CompleteCalls(frame);
  return reinterpret_cast<VMCallFrame*>(frame->callFrame);
}

// The list head is kept as raw bytes in tryRecords, hence memcpy here and in setHandlers. A frame
// without a call frame counts as having no handlers.
TryHandler* handlersOf(VMFrame* frame) {
  if (frame->callFrame == nullptr) return nullptr;
  TryHandler* head;
  std::memcpy(&head, &headerOf(frame)->tryRecords, sizeof head);
  return head;
}

void setHandlers(VMFrame* frame, TryHandler* head) {
  std::memcpy(&headerOf(frame)->tryRecords, &head, sizeof head);
}

// A handler offset must be -1 or the start of an instruction of the code.
bool validOffset(const VMFrame* frame, int32_t offset) {
  if (offset == -1) return true;
  const int32_t* const offsetToIndex = VM_FrameOffsetToIndex(frame);
  if (offset < 0 || offset % 4 != 0 || offset >= frame->codeLength || offsetToIndex == nullptr) return false;
  // The table has one entry per four bytes of code, negative where no instruction starts. Offset 8
  // looks up entry 2, while offset 6 has already failed the test for multiples of four.
  return offsetToIndex[offset / 4] >= 0;
}

// Both values must be unset before anything frees or copies over them, so each path that touches
// them calls this first. Only the first call has an effect.
void initPending() {
  static bool done = false;
  if (done) return;
  done = true;
  RValue_InitUnset(&s_state.pending);
  RValue_InitUnset(&s_state.handedOver);
}

// Text of the uncaught value: its ToString, or its kind name when that
// fails or throws (the report is made either way).
std::string uncaughtText(const RValue* value) {
  RValue text;
  RValue_InitUnset(&text);
  const int rc = F_JS_ToString(&text, value);
  std::string out;
  if (rc == 0 && RValue_Kind(&text) == VALUE_STRING) {
    const char* t = RValue_GetText(&text);
    out = t != nullptr ? t : "";
  } else {
    out = JS_TypeOfName(value);
  }
  RValue_Free(&text);
  // A throw inside toString left its own state: this report wins.
  VM_PendingException.flag = false;
  return out;
}

std::string callstackOf(const RValue* value) {
  // Only objects can carry a callstack property; a thrown number, for example, is reported with
  // the fixed text.
  if (RValue_Kind(value) != VALUE_OBJECT || value->pObj == nullptr) return "NO CALLSTACK";
  RValue cs;
  RValue_InitUnset(&cs);
  JS_GetProperty(value->pObj, &cs, "callstack");
  std::string out = "NO CALLSTACK";
  if (RValue_Kind(&cs) == VALUE_STRING && RValue_GetText(&cs) != nullptr) out = RValue_GetText(&cs);
  RValue_Free(&cs);
  return out;
}

// No handler anywhere: the report, and every running entry stops.
void reportUncaught() {
  VM_PendingException.frame = nullptr;
  if (s_state.reporting) {
    // A throw from the toString the report runs: that code stops (no entry
    // catches a pending exception without a frame) and the report goes on
    // with the kind name.
    VM_PendingException.flag = true;
    return;
  }
  VM_PendingException.flag = false;
  // Raised before toString can run, so that an uncaught throw inside it takes the early return
  // above instead of starting a second report.
  s_state.reporting = true;
  RValue value;
  // Work on a copy: a throw from the toString below replaces s_state.pending while the value is
  // still in use.
  RValue_Copy(&value, &s_state.pending);
  const std::string text = uncaughtText(&value);
  const std::string stack = callstackOf(&value);
  RValue_Free(&value);
  s_state.reporting = false;
  // Both texts are complete by now, so the frames can be ended, innermost entry first and each
  // with all its nested calls.
  for (VMFrame* e = VM_CurrentFrame; e != nullptr; e = e->caller) {
    VM_CompleteCalls(e);
    while (e->callDepth > 0) VM_EndOfCode(e->callFrame, e);
    VM_EndCode(e);
  }
  Error_Runtime("Unable to find a handler for exception %s\n%s\n", text.c_str(), stack.c_str());
}

// A native handler is not told which constructor was called, so each kind gets its own instance.
// The prototype is read at call time, which lets the tables below exist before JS_InitError fills
// s_prototypes.
template <int Kind>
void errorHandler(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  JS_CreateErrorObject(kErrorNames[Kind], s_prototypes[Kind], result, argc, args);
}

template <int Kind>
void errorConstruct(RValue* result, CScriptRef*, CInstance*, int argc, RValue* args) {
  JS_CreateErrorObject(kErrorNames[Kind], s_prototypes[Kind], result, argc, args);
}

using Handler = void (*)(RValue*, CInstance*, CInstance*, int, RValue*);
using Construct = void (*)(RValue*, CScriptRef*, CInstance*, int, RValue*);
const Handler kHandlers[kErrorKinds] = {errorHandler<0>, errorHandler<1>, errorHandler<2>, errorHandler<3>,
                                        errorHandler<4>, errorHandler<5>, errorHandler<6>};
const Construct kConstructs[kErrorKinds] = {errorConstruct<0>, errorConstruct<1>, errorConstruct<2>,
                                            errorConstruct<3>, errorConstruct<4>, errorConstruct<5>,
                                            errorConstruct<6>};

// The text of a property read through getters and ToString; "" on failure.
bool textProperty(QBObjectBase* object, const char* name, std::string* out) {
  RValue v;
  RValue_InitUnset(&v);
  // False tells the caller that an exception is under way and that it must return without a result
  // of its own.
  if (JS_GetValue(object, &v, name) == JS_PENDING) {
    RValue_Free(&v);
    return false;
  }
  RValue t;
  RValue_InitUnset(&t);
  // An unset value skips ToString and leaves t unset, which yields the text "undefined" below.
  const int rc = RValue_Kind(&v) == VALUE_UNSET ? 0 : F_JS_ToString(&t, &v);
  RValue_Free(&v);
  if (rc == 2) {
    RValue_Free(&t);
    return false;
  }
  const char* text = RValue_Kind(&t) == VALUE_STRING ? RValue_GetText(&t) : nullptr;
  *out = text != nullptr ? text : (RValue_Kind(&t) == VALUE_UNSET ? "undefined" : "");
  RValue_Free(&t);
  return true;
}

void errorToString(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  auto* object = reinterpret_cast<QBObjectBase*>(self);
  // Instances made by JS_CreateErrorObject have class "Error", whatever their kind. The prototypes
  // have "[[Error]]", so calling toString directly on one throws a TypeError.
  if (object == nullptr || object->m_className == nullptr || std::strcmp(object->m_className, "Error") != 0) {
    JS_ThrowTypeError("NoMessage");
    return;
  }
  std::string name;
  std::string message;
  if (!textProperty(object, "name", &name) || !textProperty(object, "message", &message)) return;
  // Name "TypeError" and message "bad" give "TypeError: bad"; if either is empty, the other stands
  // alone without the colon.
  std::string text = name.empty() ? message : (message.empty() ? name : name + ": " + message);
  RValue_Free(result);
  RValue_InitString(result, text.c_str());
}

// Builds the same object as the script constructors do, then hands it over. JS_ThrowMoved leaves
// the local undefined, so only the argument needs freeing here.
void throwNamed(int kind, const char* message) {
  RValue arg;
  RValue_InitString(&arg, message);
  RValue error;
  RValue_InitUnset(&error);
  JS_CreateErrorObject(kErrorNames[kind], s_prototypes[kind], &error, 1, &arg);
  RValue_Free(&arg);
  JS_ThrowMoved(&error);
}

}  // namespace

// True from the throw until the handler finishes, so also while catch or finally code runs.
// JS_Unwinding reads the interpreter's own flag instead, which a report lowers without touching
// this one.
bool JS_ExceptionPending() { return s_state.exceptionPending; }
bool JS_Unwinding() { return VM_PendingException.flag; }

void JS_TryHook(int32_t catchOffset, int32_t finallyOffset) {
  VMFrame* frame = VM_CurrentFrame;
  if (frame == nullptr || frame->callFrame == nullptr) return;
  // Must precede the checks, which read the code length and offset table from the frame.
  VM_CompleteCalls(frame);
  if (!validOffset(frame, catchOffset) || !validOffset(frame, finallyOffset)) {
    // The offsets come from the game file: a handler outside the code or
    // off an instruction would send the interpreter into the middle of it.
    VMError(frame, "@@try_hook@@ :: handler offsets %d, %d are not instructions of %s", catchOffset, finallyOffset,
            VM_FrameName(frame));
    VM_EndCode(frame);
    return;
  }
  // The new record goes in front of the existing ones, so nested try blocks are found innermost
  // first.
  auto* h = new TryHandler{handlersOf(frame), catchOffset, finallyOffset};
  setHandlers(frame, h);
}

void JS_TryUnhook() {
  VMFrame* frame = VM_CurrentFrame;
  if (frame == nullptr || frame->callFrame == nullptr) return;
  TryHandler* h = handlersOf(frame);
  if (h == nullptr) return;
  setHandlers(frame, h->next);
  delete h;
}

// Frees a whole list from its head. The owner's pointer is not cleared, so the caller must not use
// it again.
void JS_FreeTryRecords(void* head) {
  for (auto* h = static_cast<TryHandler*>(head); h != nullptr;) {
    TryHandler* next = h->next;
    delete h;
    h = next;
  }
}

// The caller keeps its value. Copying first also allows value to be s_state.pending itself, which
// JS_ThrowMoved frees before it moves the new one in.
void JS_Throw(const RValue* value) {
  RValue copy;
  RValue_Copy(&copy, value);
  JS_ThrowMoved(&copy);
}

// Takes over the value and leaves the caller's undefined. An exception still pending is replaced,
// so a throw from a finally block supersedes the one that led there.
void JS_ThrowMoved(RValue* value) {
  initPending();
  RValue_Free(&s_state.pending);
  RValue_Move(&s_state.pending, value);
  RValue_SetUndefined(value);
  s_state.exceptionPending = true;
  JS_Unwind();
}

// Searches from the innermost entry outwards and only prepares the resumption: the entry's loop
// does the jump once it sees VM_PendingException. The chosen record stays on the list.
void JS_Unwind() {
  initPending();
  for (VMFrame* e = VM_CurrentFrame; e != nullptr; e = e->caller) {
    VM_CompleteCalls(e);
    while (e->callDepth > 0 && handlersOf(e) == nullptr) VM_EndOfCode(e->callFrame, e);
    TryHandler* h = handlersOf(e);
    if (h == nullptr) continue;
    // A catch takes precedence; finally is entered directly only when there is none. With catch -1
    // and finally 40, execution resumes at byte 40, whose index is table entry 10. With both at -1
    // the search moves on to the caller.
    const int32_t offset = h->catchOffset != -1 ? h->catchOffset : h->finallyOffset;
    if (offset == -1) continue;
    e->pc = offset;
    // pc and nextIndex must name the same instruction. The lookup needs no check, because
    // JS_TryHook admits only offsets that pass validOffset.
    e->nextIndex = VM_FrameOffsetToIndex(e)[offset / 4];
    // The entry's loop takes this copy onto its stack as the caught value.
    RValue_Copy(&s_state.handedOver, &s_state.pending);
    VM_PendingException.flag = true;
    // Names the one entry that may take the exception and the call frame in which it resumes.
    VM_PendingException.frame = e;
    VM_PendingException.resume = e->callFrame;
    VM_PendingException.thrown = &s_state.handedOver;
    return;
  }
  reportUncaught();
}

// Marks the exception as handled, which turns a following JS_FinishFinally into a no-op. The value
// itself stays in s_state.pending until the next throw or reset.
void JS_FinishCatch() {
  s_state.exceptionPending = false;
  VM_PendingException.frame = nullptr;
}

// Does nothing after a normal exit or a finished catch. Otherwise the finally block ran in
// mid-unwinding, and the search for a handler goes on with the value still stored, so no new throw
// is needed.
void JS_FinishFinally(RValue* result) {
  if (!s_state.exceptionPending) return;
  RValue_Free(result);
  RValue_Copy(result, &s_state.pending);
  JS_Unwind();
}

void JS_ResetExceptions() {
  initPending();
  RValue_Free(&s_state.pending);
  RValue_InitUnset(&s_state.pending);
  s_state.exceptionPending = false;
  VM_PendingException.flag = false;
  VM_PendingException.frame = nullptr;
}

void JS_CreateErrorObject(const char* name, QBObjectBase* prototype, RValue* result, int argc, RValue* args) {
  std::string message;
  // A missing, undefined or unset first argument gives an empty message rather than the text
  // "undefined".
  if (argc > 0 && RValue_Kind(&args[0]) != VALUE_UNDEFINED && RValue_Kind(&args[0]) != VALUE_UNSET) {
    const char* text = Arg_GetString(args, 0);
    message = text != nullptr ? text : "";
  }
  QBObjectBase* object = JS_NewPlainObject();
  object->m_prototype = prototype;
  object->m_flags |= OBJECT_FLAG_EXTENSIBLE;
  object->m_className = "Error";
  JS_SetOwnString(object, "message", message.c_str(), 0);
  JS_SetOwnString(object, "name", name, 0);
  // The text belongs to this function and is freed once the property has been set from it.
  char* stack = VM_CallStackText();
  JS_SetOwnString(object, "callstack", stack, 0);
  MemFree(stack);
  // The error gets an object of its own in the prototype slot, whose constructor property points
  // back to the error, so the two refer to each other.
  QBObjectBase* slotObject = ObjectBase_Alloc(0, VALUE_UNSET, false);
  slotObject->m_prototype = g_JSObjectPrototype;
  slotObject->m_className = "Object";
  JS_SetDefaultHooks(slotObject);
  JS_SetOwnObject(slotObject, "constructor", object, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
  RValue slotValue;
  slotValue.v64 = 0;
  slotValue.pObj = slotObject;
  slotValue.flags = 0;
  slotValue.kind = VALUE_OBJECT;
  JS_SetOwn(object, JS_PrototypeSlot(), &slotValue, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
  RValue_Free(result);
  result->v64 = 0;
  result->pObj = object;
  result->flags = 0;
  result->kind = VALUE_OBJECT;
}

void JS_ThrowTypeError(const char* message) { throwNamed(kTypeError, message); }
void JS_ThrowRangeError(const char* message) { throwNamed(kRangeError, message); }
void JS_ThrowReferenceError(const char* message) { throwNamed(kReferenceError, message); }
void JS_ThrowSyntaxError(const char* message) { throwNamed(kSyntaxError, message); }

// Null for an index out of range, and also before JS_InitError or after JS_ForgetErrorPrototypes.
QBObjectBase* JS_ErrorPrototype(int index) { return index >= 0 && index < kErrorKinds ? s_prototypes[index] : nullptr; }
// The collector has to be told of these, since the references are held in static variables of this
// file.
void JS_CollectErrorRoots(GCObjectList* roots) {
  for (QBObjectBase* prototype : s_prototypes) JS_PushRoot(roots, prototype);
  JS_CollectValueRoot(roots, &s_state.pending);
}

// Only drops the pointers and frees nothing. Errors created before the next JS_InitError get a
// null prototype.
void JS_ForgetErrorPrototypes() {
  for (auto& p : s_prototypes) p = nullptr;
}

// Needs g_JSObjectPrototype to be set already. Each pass builds one prototype and its constructor
// and links them both ways.
void JS_InitError() {
  for (int kind = 0; kind < kErrorKinds; ++kind) {
    QBObjectBase* proto = ObjectBase_Alloc(0, VALUE_UNSET, false);
    proto->m_className = "[[Error]]";
    // kError is the first pass, so its prototype exists by the time the other six inherit from it.
    proto->m_prototype = kind == kError ? g_JSObjectPrototype : s_prototypes[kError];
    proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    JS_SetDefaultHooks(proto);
    s_prototypes[kind] = proto;
    const uint32_t cw = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
    JS_SetOwnString(proto, "name", kErrorNames[kind], cw);
    JS_SetOwnString(proto, "message", "", cw);
    JS_SetOwnObject(proto, "toString", JS_CreateNativeFunction(errorToString, 0, false), cw);
    CScriptRef* ctor = JS_CreateNativeFunction(kHandlers[kind], 0, false);
    // With this hook the constructor makes an error object when called with new as well as when
    // called plainly.
    ctor->m_constructHook = reinterpret_cast<void*>(kConstructs[kind]);
    RValue protoValue;
    protoValue.v64 = 0;
    protoValue.pObj = proto;
    protoValue.flags = 0;
    protoValue.kind = VALUE_OBJECT;
    JS_SetOwn(ctor, JS_PrototypeSlot(), &protoValue, cw);
    JS_SetOwnObject(proto, "constructor", ctor, 0);
    // Without a global object the constructor is not published by name and is reached only through
    // its prototype.
    if (g_pGlobal != nullptr) JS_SetOwnObject(g_pGlobal, kErrorNames[kind], ctor, 0);
  }
}
