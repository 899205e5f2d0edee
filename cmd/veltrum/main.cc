// veltrum: receive OSC packets and print every message as one JSON line.
int main() { return 0; }
