# strjoin: the string of strcat built through a list of 100 000 pieces
# joined, ten times over; then its length and its last ten characters.
def main():
    s = None
    for n in range(1, 11):
        t = []
        for i in range(0, 100000):
            t.append(str(i % 10))
        s = "".join(t)
    print(len(s), s[-10:])


main()
