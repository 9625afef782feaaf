# fib: recursive Fibonacci of 30 (2 692 537 calls through a global).
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


print(fib(30))
