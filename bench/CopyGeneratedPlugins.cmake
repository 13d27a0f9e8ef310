# Copies the generated benchmark plug-in SOURCE into ROOT/gen3, gen30 and gen300
# as libBenchPlugin0000.so, libBenchPlugin0001.so, ...
foreach(count 3 30 300)
  set(dir ${ROOT}/gen${count})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(LENGTH "${i}" digits)
    math(EXPR padding "4 - ${digits}")
    string(REPEAT "0" ${padding} zeros)
    file(COPY_FILE ${SOURCE} ${dir}/libBenchPlugin${zeros}${i}.so)
  endforeach()
endforeach()
