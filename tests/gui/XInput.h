// Real input through the X server (XTest), in root-window coordinates.
#pragma once

void XClickAt(int rootX, int rootY);
void XDoubleClickAt(int rootX, int rootY);
void XRightClickAt(int rootX, int rootY);
void XMoveTo(int rootX, int rootY);
// An X keysym name: "Return", "Escape", "Tab", "a".
void XTapKey(const char* keysymName);
// The key with Alt held: a button's mnemonic ("s" for "_Select").
void XTapAltKey(const char* keysymName);
void XTypeText(const char* text);
