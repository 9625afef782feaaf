# array: a list of 1 000 000 items filled, then read back and summed.
def main():
    t = []
    for i in range(0, 1000000):
        t.append(i)
    s = 0
    for i in range(0, 1000000):
        s = s + t[i]
    print(s)


main()
