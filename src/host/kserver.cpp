// kserver: a kernel serving one front end over KRF (stand-in until built).
int main() { return 1; }
