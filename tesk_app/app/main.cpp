/*
 * Runs quorvel::main and returns its result as the exit status.
 */
#include "tesk_app/run_app.hpp"

int main() { return quorvel::main(); }
