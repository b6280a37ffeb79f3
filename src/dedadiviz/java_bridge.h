/* The plain values the kernel and the Java bridge library exchange: the kernel turns its objects into
   these and back, so that the bridge touches no kernel object and raises no kernel error, and a JNI frame
   is never left by an exception. */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct JavaBridgeValue {
  char code;        /* B S I J F D C Z; 'L' a string, '[' an array, 'N' a null reference, 'V' nothing */
  int64_t integer;  /* B S I J C Z */
  double real;      /* F D */
  const char *text; /* L */
  int64_t count;    /* [ */
  const struct JavaBridgeValue *items;
} JavaBridgeValue;

/* Answers of ResolveClassAndMethod and CallJava. */
enum { kJavaBridgeDead = 0, kJavaBridgeDone = 1, kJavaBridgeRefused = -1 };
