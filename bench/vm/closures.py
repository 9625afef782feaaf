# closures: 1 000 000 closures made by a function and called once each.
def make(n):
    return lambda x: x + n


def main():
    s = 0
    for i in range(0, 1000000):
        f = make(i)
        s = s + f(1)
    print(s)


main()
