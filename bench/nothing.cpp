// The least any process does: start, and exit 0.

int main() { return 0; }
