#include <iostream>

int main() {
    std::cout << "cubbo 0.1.0\n";
    return 0;
}
