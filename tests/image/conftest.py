def pytest_addoption(parser):
    parser.addoption("--exe", required=True, help="the Windows executable to read")
