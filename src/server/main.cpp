// Process entry of tessarin-server; the start-up sequence lives in serverMain.
int main() { return 1; }
