# loop: a numeric for loop summing 1 to 10 000 000 in a local.
def main():
    s = 0
    for i in range(1, 10000001):
        s = s + i
    print(s)


main()
