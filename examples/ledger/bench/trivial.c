/* The floor of the start-up benchmark: a C program that returns at once. */
int main(void) { return 0; }
