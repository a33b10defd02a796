// PLACEHOLDER until miravel-measure lands.
int main() { return 2; }
