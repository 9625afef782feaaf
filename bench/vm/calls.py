# calls: 2 500 000 calls of five small functions with 0 to 3 arguments and
# 0 to 3 results.
def zero():
    return 1


def one(a):
    return a + 1


def two(a, b):
    return a + b, a - b


def three(a, b, c):
    return a + b, b + c, c + a


def none(a, b):
    pass


def main():
    s = 0
    for i in range(0, 500000):
        s = s + zero() + one(i)
        x, y = two(i, 1)
        s = s + x - y
        p, q, r = three(i, 1, 2)
        s = s + p + q - r
        none(s, i)
    print(s)


main()
