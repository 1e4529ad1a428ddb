// Built with and without libFru, for the figure `load`: all of its time is spent in getting here.

int main() {}
