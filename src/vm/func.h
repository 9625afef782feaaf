// Prototypes, closures and upvalues.
#pragma once

#include "vm/object.h"

vlProto* NewProto(vlState* L);
void FreeProto(vlState* L, vlProto* p);
// Builds the line-stop table of a verified prototype (object.h): the
// interpreter runs every prototype through it.
void BuildLineStops(vlState* L, vlProto* p);
vlScriptClosure* NewScriptClosure(vlState* L, int nupvalues, const vlValue* globals);
vlNativeClosure* NewNativeClosure(vlState* L, int nupvalues);
void FreeClosure(vlState* L, vlClosure* c);
vlUpvalue* FindUpvalue(vlState* L, vlValue* slot);
void CloseUpvalues(vlState* L, vlValue* level);
const char* GetLocalName(const vlProto* p, int n, int pc);
