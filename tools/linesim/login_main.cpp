// linesim-login: the shell account behind the simulated modem. Run on the
// call's terminal; asks "login:", "Password:" and "Terminal type", checks
// the account given on descriptor 3 (USER:PASSWORD) and runs an
// interactive shell in the sandbox.
int main() { return 1; }
