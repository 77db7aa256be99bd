# The steps of .ci/run and what each needs done before it. `make -j2` starts
# them in the order listed under `all` as soon as their needs are met: the
# long chains first (R CMD check, then valgrind; the sanitized build), the
# short steps filling in around them. make queues a step that is ready
# while both slots are busy and starts the queue first come, first served:
# the short steps wait for R CMD check (`| check`, order only) so that they
# queue behind valgrind rather than ahead of it.
STEP = .ci/step
STEPS = deps check asan valgrind gctorture leaks native cran-wk fuzz windows aarch64 s390x \
	x86-cpus suite kernels readme cran-sf

.PHONY: all list-steps $(STEPS)
all: $(filter-out deps,$(STEPS))
list-steps:
	@echo $(STEPS)

# Everything the steps use, in one apt run; the steps do not install again.
deps:
	@$(STEP) $@ tools/install-deps all

check: deps
	@WENDLEPATH_DEPS_DONE=1 $(STEP) $@ tools/test check
native cran-wk: deps | check
	@WENDLEPATH_DEPS_DONE=1 $(STEP) $@ tools/test $@
suite kernels readme cran-sf: check
	@WENDLEPATH_DEPS_DONE=1 $(STEP) $@ tools/test $@

asan: deps
	@WENDLEPATH_DEPS_DONE=1 $(STEP) $@ tools/memcheck $@
fuzz: deps | check
	@WENDLEPATH_DEPS_DONE=1 $(STEP) $@ tools/test $@
valgrind gctorture leaks: check
	@WENDLEPATH_DEPS_DONE=1 $(STEP) $@ tools/memcheck $@

windows aarch64 s390x: deps | check
	@WENDLEPATH_DEPS_DONE=1 $(STEP) $@ tools/platforms $@
x86-cpus: check
	@WENDLEPATH_DEPS_DONE=1 $(STEP) $@ tools/platforms $@
