/* SPDX-FileCopyrightText: 2026 the greet authors */
/* SPDX-License-Identifier: MIT */
/* An empty C program, linked like greet as a static PIE: what the C
   runtime's own start-up and exit cost, and so the floor for any program
   built on it. A reference point for the benchmark, not product code. */
int main(void) { return 0; }
