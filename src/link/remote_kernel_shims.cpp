// What the link asks of Kovralets and the Java bridge, in the form a kernel
// without them has: nothing to interrupt, no Java side.
#include "link/krf.h"

void InterruptKovralets(ClientConnection *) {}
void QuitKovraletConnection() {}
void InitJavaPaths() {}
static int JavaGuiMode = 0;
int IsJavaGui() { return JavaGuiMode; }
void UseJavaGui(int on) { JavaGuiMode = on != 0; }
DAG SendKovraletRequest(DAG, const char *, int) { return EmptyExpseq; }
void AcceptKovraletConnection(ClientConnection *) {}
DAG StartJvmStreamHandler(void *, DAG) { return EmptyExpseq; }
DAG AdmlStreamHandler(void *, DAG) { return EmptyExpseq; }
DAG AcmlStreamHandler(void *, DAG) { return EmptyExpseq; }
DAG AcmlLocalStreamHandler(void *, DAG) { return EmptyExpseq; }
