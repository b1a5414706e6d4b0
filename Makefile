# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps web build run test install clean

all: build

deps:
	bash scripts/install-deps.sh

web: deps
	bash scripts/build-web.sh

build: web
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/tovel

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 2400

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) webdist
